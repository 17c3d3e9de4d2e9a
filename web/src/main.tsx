// Starts the page: the theme goes on before the first paint, then the root renders.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { Root } from './Root';
import { perfMark } from './perf';
import { storedTheme } from './storage';
import './styles.css';

export function bootstrap(): void {
  perfMark('tv:boot');
  document.documentElement.setAttribute('data-theme', storedTheme());
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <Root />
    </StrictMode>,
  );
}

bootstrap();
