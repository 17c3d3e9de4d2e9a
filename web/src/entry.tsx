// The screens before the board: sign-in and sign-up, the welcome screen that
// makes the first board, and the offer to upload the boards made before sign-in.
import { useId, useState, type FormEvent, type MouseEvent } from 'react';
import {
  CLOUD_ORIGIN, authLogin, authLogout, authSignup, cloudImportLocal, cloudSkipImport,
  dispatchAction, errorText, getView, openExternal,
} from './bridge';
import { classNames, isManagerRole, shownTitle } from './helpers';
import { Icon, Logo } from './icons';
import { Modal, focusables, useDialogTitleId } from './ui';
import { afterFrame } from './afterFrame';
import { InvitesList } from './people/InvitesPanel';
import { UpdateBar } from './update/UpdateBar';
import { useFieldCheck } from './fieldCheck';
import type { View } from './types';

function openCloudPage(e: MouseEvent, path: string) {
  e.preventDefault();
  openExternal(CLOUD_ORIGIN + path).catch(() => {});
}

function Brand({ title, line }: { title: string; line: string }) {
  return (
    <div className="signin-brand">
      <Logo size={36} />
      <div>
        <h1>{title}</h1>
        <p>{line}</p>
      </div>
    </div>
  );
}

type Mode = 'in' | 'up';

/** `reason`: why the user was signed out, shown until the next attempt or tab switch. */
export function SignInScreen({ onView, reason }: { onView: (v: View) => void; reason?: string | null }) {
  const [mode, setMode] = useState<Mode>('in');
  const [name, setName] = useState('');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(reason ?? null);
  const fields = useFieldCheck();
  const errorId = useId();

  const switchMode = (m: Mode) => { setMode(m); setError(null); fields.clear(); };

  const submit = async (e: FormEvent<HTMLFormElement>) => {
    e.preventDefault();
    setError(null);
    if (mode === 'up') {
      const refuse = (field: string, text: string) => { setError(text); fields.fail(form, field, errorId); };
      const form = e.currentTarget;
      if (password.length < 8) { refuse('password', 'Use a password with at least 8 characters.'); return; }
      if (confirm !== password) { refuse('confirm', "The passwords don't match."); return; }
    }
    setBusy(true);
    try {
      onView(mode === 'in' ? await authLogin(email, password) : await authSignup(name, email, password));
    } catch (err) {
      // The refresh after a successful sign-in can fail while the backend
      // keeps the new session: then the signed-in screens are the truth.
      const message = errorText(err);
      let signedIn: View | null = null;
      try {
        const v = await getView();
        if (v.user) signedIn = v;
      } catch {
        /* the message of the sign-in itself is what matters */
      }
      if (signedIn) onView(signedIn);
      else setError(message);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="signin">
      <UpdateBar floating />
      <form className="signin-card" {...fields.form(submit)}>
        <Brand
          title="Tavrello"
          line={mode === 'in' ? 'Sign in with your Halvane Cloud account' : 'Create your Halvane Cloud account'}
        />
        <div className="tabs wide" role="tablist">
          <button type="button" role="tab" aria-selected={mode === 'in'} className={classNames(mode === 'in' && 'on')} onClick={() => switchMode('in')}>
            Sign in
          </button>
          <button type="button" role="tab" aria-selected={mode === 'up'} className={classNames(mode === 'up' && 'on')} onClick={() => switchMode('up')}>
            Create account
          </button>
        </div>
        {mode === 'up' && (
          <label className="field">
            <span>Name</span>
            <input {...fields.field('name')} type="text" autoComplete="name" maxLength={100} required value={name} onChange={(e) => setName(e.target.value)} />
          </label>
        )}
        {mode === 'up' && fields.message('name')}
        <label className="field">
          <span>Email</span>
          <input {...fields.field('email')} type="email" autoComplete="email" required autoFocus value={email} onChange={(e) => setEmail(e.target.value)} />
        </label>
        {fields.message('email')}
        <label className="field">
          <span>Password</span>
          <input
            {...fields.field('password')}
            type="password"
            autoComplete={mode === 'in' ? 'current-password' : 'new-password'}
            required
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        </label>
        {fields.message('password')}
        {mode === 'up' && (
          <label className="field">
            <span>Confirm password</span>
            <input {...fields.field('confirm')} type="password" autoComplete="new-password" required value={confirm} onChange={(e) => setConfirm(e.target.value)} />
          </label>
        )}
        {mode === 'up' && fields.message('confirm')}
        {error && <div className="form-error" role="alert" id={errorId}>{error}</div>}
        <button type="submit" className="btn primary full" disabled={busy}>
          {busy ? 'One moment…' : mode === 'in' ? 'Sign in' : 'Create account'}
        </button>
        <p className="signin-foot">
          {mode === 'in' ? (
            <a href="#" className="link-btn" onClick={(e) => openCloudPage(e, '/forgot-password')}>Forgot your password?</a>
          ) : (
            <>
              By creating an account you accept the{' '}
              <a href="#" className="link-btn" onClick={(e) => openCloudPage(e, '/privacy')}>privacy notice</a>.
            </>
          )}
        </p>
      </form>
    </div>
  );
}

/** The user's name up to its first blank, or the whole name. */
export const firstName = (name: string) => {
  const i = name.indexOf(' ');
  return i < 0 ? name : name.slice(0, i);
};

export function WelcomeScreen({ view, setView }: { view: View; setView: (v: View) => void }) {
  const [name, setName] = useState('My board');
  const [template, setTemplate] = useState(true);
  const [org, setOrg] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const fields = useFieldCheck();
  const user = view.user!;
  const managed = view.orgs.filter((o) => isManagerRole(o.role));
  const invited = (view.invite_count ?? 0) > 0;

  // A View with a board (one made here or an invite accepted) ends this
  // screen: the board screen's first control takes the focus once drawn.
  const toBoard = (v: View) => {
    setView(v);
    afterFrame(() => {
      const app = document.querySelector('.app');
      const now = document.activeElement;
      if (app && (now === null || now === document.body)) focusables(app)[0]?.focus();
    });
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      toBoard(await dispatchAction(null, {
        type: 'create_board', name, template, org_id: org === '' ? null : Number(org),
      }));
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };

  const signOut = (e: MouseEvent) => {
    e.preventDefault();
    authLogout().then(setView, () => {});
  };

  return (
    <div className="signin">
      <UpdateBar floating />
      <form className="signin-card" {...fields.form(submit)}>
        <Brand title={`Welcome, ${shownTitle(firstName(user.name))}`} line="You don't have any boards yet. Start one:" />
        {invited && (
          <div className="empty-invites">
            <b>You've been invited</b>
            <InvitesList onView={toBoard} />
            <p className="hint">Or start a board of your own:</p>
          </div>
        )}
        <label className="field">
          <span>Board name</span>
          <input {...fields.field('board')} type="text" required autoFocus={!invited} value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        {fields.message('board')}
        {managed.length > 0 && (
          <label className="field">
            <span>Belongs to</span>
            <select value={org} onChange={(e) => setOrg(e.target.value)}>
              <option value="">Just me (private)</option>
              {managed.map((o) => <option key={o.id} value={String(o.id)}>{shownTitle(o.name)}</option>)}
            </select>
          </label>
        )}
        <label className="check-line">
          <input type="checkbox" checked={template} onChange={(e) => setTemplate(e.target.checked)} />
          {' Start with the software-dev template (lists, tags & automations)'}
        </label>
        {error && <div className="form-error" role="alert">{error}</div>}
        <button type="submit" className="btn primary full" disabled={busy}>
          {busy ? 'Creating…' : 'Create board'}
        </button>
        <p className="signin-foot">
          Signed in as {user.email} · <a href="#" className="link-btn" onClick={signOut}>Sign out</a>
        </p>
      </form>
    </div>
  );
}

export function ImportLocalModal({ view, setView }: { view: View; setView: (v: View) => void }) {
  const [uploading, setUploading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const n = view.local_boards;
  const one = n === 1;

  const upload = async () => {
    setUploading(true);
    setError(null);
    try {
      setView(await cloudImportLocal());
    } catch (err) {
      setError(errorText(err));
      setUploading(false);
    }
  };

  const notNow = () => {
    if (uploading) return;
    cloudSkipImport().then(setView, () => {});
  };

  return (
    <Modal onClose={notNow} className="import-modal">
      <div className="import-body">
        <div className="confirm-icon"><Icon name="restore" size={20} /></div>
        <DialogTitle>Bring your boards along?</DialogTitle>
        <p>
          This PC has <b>{n}</b> board{one ? "" : "s"} from before you signed in. Upload {one ? 'it' : 'them'} to
          your account so {one ? 'it syncs' : 'they sync'} to every PC you use. The copy on this PC stays as a backup.
        </p>
        {error && <div className="form-error" role="alert">{error}</div>}
        <div className="confirm-actions">
          <button type="button" className="btn ghost" disabled={uploading} onClick={notNow}>Not now</button>
          <button type="button" className="btn primary" disabled={uploading} onClick={upload}>
            {uploading ? 'Uploading…' : `Upload ${n} board${one ? '' : 's'}`}
          </button>
        </div>
        <p className="hint">You can do this later from the account menu too.</p>
      </div>
    </Modal>
  );
}

function DialogTitle({ children }: { children: string }) {
  return <h3 id={useDialogTitleId()}>{children}</h3>;
}
