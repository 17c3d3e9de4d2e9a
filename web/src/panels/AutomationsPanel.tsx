// The automations panel: the board's rules, the rule editor and the recipes.
export function AutomationsPanel() {
  return null;
}
