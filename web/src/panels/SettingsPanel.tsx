// Board settings: name, colour, tags, card types, background, archive, scope.
export function SettingsPanel() {
  return null;
}
