// The page's root: loads the first view, takes pushed views, keeps the
// cloud refresh going while someone is signed in, and picks the screen.
import { useEffect, useLayoutEffect, useState } from 'react';
import { cloudRefresh, getView, onViewEvent, errorText } from './bridge';
import { Logo } from './icons';
import { perfMark } from './perf';
import { StoreProvider } from './store';
import { BOARD_KEY, readStorage } from './storage';
import { ImportLocalModal, SignInScreen, WelcomeScreen } from './entry';
import { AppShell } from './board/AppShell';
import type { View } from './types';

export const REFRESH_MS = 8000;

export function Root() {
  const [view, setView] = useState<View | null>(null);
  const [startError, setStartError] = useState<string | null>(null);

  // Asked for in the commit of the splash, not after its paint: the View is
  // what the start waits for.
  useLayoutEffect(() => {
    let alive = true;
    let unlisten: (() => void) | null = null;
    onViewEvent((v) => { if (alive) setView(v); }).then(
      (stop) => { if (alive) unlisten = stop; else stop(); },
      () => {},
    );
    perfMark('tv:get-view');
    // Led by the board the store will open, so it is drawn before the others have come.
    getView(readStorage(BOARD_KEY) ?? '').then(
      (v) => {
        if (!alive) return;
        setView(v);
        if (v.user) {
          cloudRefresh().then((r) => { if (alive && r) setView(r); }, () => {});
        }
      },
      (e) => { if (alive) setStartError(errorText(e)); },
    );
    return () => {
      alive = false;
      unlisten?.();
    };
  }, []);

  const signedIn = view?.user != null;
  useEffect(() => {
    if (!signedIn) return;
    let alive = true;
    const id = setInterval(() => {
      if (document.visibilityState !== 'visible') return;
      cloudRefresh().then((r) => { if (alive && r) setView(r); }, () => {});
    }, REFRESH_MS);
    return () => { alive = false; clearInterval(id); };
  }, [signedIn]);

  if (startError !== null) {
    return <div className="splash"><p>Tavrello couldn't start: {startError}</p></div>;
  }
  if (!view) {
    return <div className="splash"><Logo size={44} /></div>;
  }
  if (!view.user) {
    // A session the service ended (not the user's sign-out) says so on the form.
    const reason = view.sync.state === 'error' ? view.sync.message : null;
    return <SignInScreen onView={setView} reason={reason} />;
  }
  const offerImport = view.local_boards > 0 && !view.imported_local;
  return (
    <>
      {view.state.boards.length > 0 ? (
        <StoreProvider view={view} setView={setView}>
          <AppShell />
        </StoreProvider>
      ) : (
        <WelcomeScreen view={view} setView={setView} />
      )}
      {offerImport && <ImportLocalModal view={view} setView={setView} />}
    </>
  );
}
