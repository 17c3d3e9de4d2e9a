// Organisations: create, rename, members, roles, per-board levels.
export function OrgsPanel() {
  return null;
}
