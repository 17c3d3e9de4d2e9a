// Lint rules of the page, run by `npm test` before the unit tests.
import { defineConfig } from 'eslint/config';
import js from '@eslint/js';
import tseslint from 'typescript-eslint';
import reactHooks from 'eslint-plugin-react-hooks';

// The desktop layer's object is reached through src/bridge.ts alone, so every
// command the page sends is one of the typed wrappers there.
const hostObject = {
  selector: "Identifier[name='__TAVRELLO__'], Literal[value='__TAVRELLO__'], TemplateElement[value.raw=/__TAVRELLO__/]",
  message: 'Only src/bridge.ts talks to window.__TAVRELLO__: use its wrappers.',
};

// An edit is always one of the typed `Action`s; a cast would let an unknown
// kind or a missing member through to the backend.
const castAction = {
  selector: "TSAsExpression > TSTypeReference.typeAnnotation[typeName.name='Action']",
  message: 'Build a typed Action instead of casting to one.',
};

export default defineConfig(
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      'no-restricted-syntax': ['error', hostObject],
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  {
    // What the page sends; tests may read a sent action back with a cast.
    files: ['src/**/*.{ts,tsx}'],
    rules: { 'no-restricted-syntax': ['error', hostObject, castAction] },
  },
  {
    // The bridge itself, and the test set-up that installs the fake desktop layer.
    files: ['src/bridge.ts', 'tests/setup.ts'],
    rules: { 'no-restricted-syntax': ['error', castAction] },
  },
);
