// The people and account controls at the right of the top bar.
import { authLogout } from '../bridge';
import { useStore } from '../store';

export function PeopleButton() {
  return null;
}

export function SyncIndicator() {
  return null;
}

export function InviteChip() {
  return null;
}

export function NotificationsBell() {
  return null;
}

/** The signed-in user and signing out. */
export function AccountMenu() {
  const { view, setView } = useStore();
  return (
    <>
      <span className="muted sm">{view.user?.email}</span>
      <button type="button" className="btn ghost sm" onClick={() => authLogout().then(setView, () => {})}>
        Sign out
      </button>
    </>
  );
}
