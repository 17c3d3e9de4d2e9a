// The invitations waiting for the user: accept or decline.
export function InvitesPanel() {
  return null;
}
