// The board's people: owner, members with their levels, invites.
export function SharePanel() {
  return null;
}
