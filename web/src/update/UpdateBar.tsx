// The bar that offers an update of the program and installs it. It checks 4 s
// after it is mounted and every 6 hours; a check that fails changes nothing.
// "Later" puts off the version on offer until a check finds another one. Once
// the update is installed the program restarts into it.
import { memo, useCallback, useEffect, useRef, useState } from 'react';
import { errorText, updater } from '../bridge';
import { classNames } from '../helpers';
import { Icon } from '../icons';
import { MarkdownView } from '../markdown';
import { Modal, useDialogTitleId } from '../ui';
import './update.css';

export const FIRST_CHECK_MS = 4_000;
export const CHECK_EVERY_MS = 21_600_000;

interface Update { version: string; body: string }
type Phase = 'idle' | 'downloading' | 'installing' | 'error';
interface ProgressEvent { event: string; data?: Record<string, number | null> }

/** Checks on a timer while mounted; the latest update found, or none. */
function useUpdateCheck(): Update | null {
  const [update, setUpdate] = useState<Update | null>(null);
  useEffect(() => {
    let live = true;
    const check = () => {
      updater.check().then((found) => { if (live && found) setUpdate(found); }).catch(() => {});
    };
    const first = window.setTimeout(check, FIRST_CHECK_MS);
    const every = window.setInterval(check, CHECK_EVERY_MS);
    return () => {
      live = false;
      window.clearTimeout(first);
      window.clearInterval(every);
    };
  }, []);
  return update;
}

export const UpdateBar = memo(function UpdateBar({ floating = false }: { floating?: boolean }) {
  const update = useUpdateCheck();
  const [later, setLater] = useState<string | null>(null);
  const [phase, setPhase] = useState<Phase>('idle');
  const [percent, setPercent] = useState<number | null>(null);
  const [error, setError] = useState('');
  const [notesOpen, setNotesOpen] = useState(false);
  const bytes = useRef({ total: 0, received: 0 });

  const onProgress = useCallback((e: ProgressEvent) => {
    const b = bytes.current;
    if (e.event === 'Started') {
      b.total = e.data?.content_length ?? 0;
    } else if (e.event === 'Progress') {
      b.received += e.data?.chunk_length ?? 0;
      if (b.total !== 0) setPercent(Math.min(100, Math.round((b.received / b.total) * 100)));
    } else if (e.event === 'Finished') {
      setPhase('installing');
    }
  }, []);

  const install = useCallback(() => {
    setPhase('downloading');
    setError('');
    setPercent(null);
    bytes.current = { total: 0, received: 0 };
    updater.downloadAndInstall(onProgress)
      .then(() => updater.restart())
      .catch((e: unknown) => {
        setPhase('error');
        setError(errorText(e));
      });
  }, [onProgress]);

  if (!update || update.version === later) return null;
  const { version, body } = update;
  const busy = phase === 'downloading' || phase === 'installing';

  return (
    <>
      <div className={classNames('update-bar', floating && 'floating')} role="status">
        <Icon name="arrow" size={14} />
        {phase === 'idle' && (
          <span className="update-text">
            Tavrello <b>{version}</b> is ready to install. Your boards are saved; it takes a few seconds.
          </span>
        )}
        {phase === 'downloading' && (
          <span className="update-text">
            {`Downloading Tavrello ${version}…`}{percent !== null && ` ${percent}%`}
          </span>
        )}
        {phase === 'downloading' && percent !== null && (
          <div className="update-progress"><div style={{ width: `${percent}%` }} /></div>
        )}
        {phase === 'installing' && (
          <span className="update-text">{`Installing Tavrello ${version}. Tavrello will restart in a moment.`}</span>
        )}
        {phase === 'error' && <span className="update-text update-err">{`The update didn't install: ${error}`}</span>}
        <span className="grow" />
        {!busy && (
          <>
            {body !== '' && (
              <button type="button" className="link-btn" onClick={() => setNotesOpen(true)}>What's new</button>
            )}
            <button type="button" className="btn primary sm" onClick={install}>
              {phase === 'error' ? 'Try again' : 'Update now'}
            </button>
            <button type="button" className="icon-btn sm" aria-label="Later" title="Later" onClick={() => setLater(version)}>
              <Icon name="close" size={13} />
            </button>
          </>
        )}
      </div>
      {notesOpen && (
        <Modal onClose={() => setNotesOpen(false)}>
          <div className="update-notes">
            <NotesTitle version={version} />
            <MarkdownView text={body} />
            <div className="update-notes-actions">
              <button type="button" className="btn ghost" onClick={() => setNotesOpen(false)}>Close</button>
              <button
                type="button"
                className="btn primary"
                onClick={() => { setNotesOpen(false); install(); }}
              >
                Update now
              </button>
            </div>
          </div>
        </Modal>
      )}
    </>
  );
});

function NotesTitle({ version }: { version: string }) {
  return <h2 id={useDialogTitleId()}>{`What's new in Tavrello ${version}`}</h2>;
}
