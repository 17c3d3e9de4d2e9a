// The board's people: the owner, the people with their levels, the pending
// invites; the owner invites by e-mail, changes levels and removes people,
// anyone else may leave. The cloud checks every right; the panel only hides
// the controls a role cannot use.
import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import { apiCall, apiPath, errorText } from '../bridge';
import { initials, shownTitle, timeAgo } from '../helpers';
import { Icon } from '../icons';
import { useStore } from '../store';
import { Modal, PanelHead, confirmDialog, useFocusStaysInList } from '../ui';
import './people.css';
import { useChange } from './useChange';
import { useFieldCheck } from '../fieldCheck';

export interface Person { id: number; name: string; email: string; role: string }
export interface PendingInvite { id: number; email: string; role: string; invited_at: string }

export interface AccessRecord {
  role: string;
  scope: 'private' | 'org' | string;
  org?: { name: string } | null;
  owner?: { id: number; name: string } | null;
  people?: Person[];
  invites?: PendingInvite[];
}

/** The load failure as shown: a board the cloud does not know yet is still syncing. */
export function accessError(e: unknown): string {
  const text = errorText(e);
  return text.toLowerCase().includes('not found') ? 'This board is still syncing. Try again in a moment.' : text;
}

const levelText = (role: string) => (role === 'viewer' ? 'Can view' : 'Can edit');

function LevelChoice({ value, label, disabled, onChange }: {
  value: string; label: string; disabled: boolean; onChange: (role: string) => void;
}) {
  return (
    <select aria-label={label} value={value === 'viewer' ? 'viewer' : 'editor'} disabled={disabled} onChange={(e) => onChange(e.target.value)}>
      <option value="editor">Can edit</option>
      <option value="viewer">Can view</option>
    </select>
  );
}

export function SharePanel() {
  const { view, board, setPanel } = useStore();
  const [record, setRecord] = useState<AccessRecord | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [email, setEmail] = useState('');
  const [level, setLevel] = useState('editor');
  const [sent, setSent] = useState<string | null>(null);
  const fields = useFieldCheck();
  // A change turns the controls off until the list is read again: the focus
  // then comes back to the same control of that row (or of the one in its place).
  const body = useRef<HTMLDivElement>(null);
  useFocusStaysInList(body, '.people > li');
  const boardId = board.id;
  const userId = view.user?.id ?? null;
  const close = () => setPanel(null);

  const load = useCallback(async () => {
    try {
      setRecord(await apiCall<AccessRecord>('GET', apiPath('boards', boardId, 'access')));
      setLoadError(null);
    } catch (e) {
      setLoadError(accessError(e));
    }
  }, [boardId]);

  useEffect(() => {
    setRecord(null);
    setLoadError(null);
    void load();
  }, [load]);
  const { busy, change } = useChange(load);

  const setLevelOf = (address: string, role: string) =>
    change(() => apiCall<{ invited?: boolean }>('POST', apiPath('boards', boardId, 'access'), { email: address, role }));

  const invite = async (e: FormEvent) => {
    e.preventDefault();
    const address = email.trim();
    if (!address || busy) return;
    const done = await setLevelOf(address, level);
    if (!done) return;
    setEmail('');
    setSent(done.reply?.invited
      ? `Invite sent to ${address}. They'll see it in Tavrello (or when they sign up with that email).`
      : `Updated ${address}.`);
  };

  const leave = async () => {
    const ok = await confirmDialog({
      title: `Leave “${shownTitle(board.name)}”?`,
      message: 'It will disappear from your boards. The owner can invite you again.',
      confirmLabel: 'Leave board',
      danger: true,
    });
    if (!ok || userId === null) return;
    await change(() => apiCall('DELETE', apiPath('boards', boardId, 'access', userId)));
    close();
  };

  const isOwner = record?.role === 'owner';
  const isOrg = record?.scope === 'org';
  const orgName = shownTitle(record?.org?.name ?? '');
  const people = record?.people ?? [];
  const invites = record?.invites ?? [];
  const you = (id: number) => (id === userId ? ' (you)' : '');

  return (
    <Modal onClose={close} className="share-modal">
      <PanelHead icon="users" title="People" boardName={shownTitle(board.name)} onClose={close} />
      <div ref={body} className="panel-body">
        {loadError !== null ? (
          <div className="form-error" role="alert">{loadError}</div>
        ) : record === null ? (
          <p className="muted sm">Loading…</p>
        ) : (
          <>
            {isOwner && (
              <form className="share-add" {...fields.form(invite)}>
                <input
                  {...fields.field('email')}
                  type="email"
                  required
                  aria-label="Email"
                  autoFocus
                  placeholder={isOrg ? `Email of a ${orgName} member` : 'Invite by email'}
                  value={email}
                  onChange={(e) => { setEmail(e.target.value); setSent(null); }}
                />
                <select aria-label="What they can do" value={level} onChange={(e) => setLevel(e.target.value)}>
                  <option value="editor">Can edit</option>
                  <option value="viewer">Can view</option>
                </select>
                <button type="submit" className="btn primary" disabled={busy || email.trim() === ''}>
                  {isOrg ? 'Set' : 'Invite'}
                </button>
              </form>
            )}
            {isOwner && fields.message('email')}
            {sent && <div className="share-sent" role="status">{sent}</div>}
            <p className="share-scope">
              {isOrg ? (
                <>Belongs to <b>{orgName}</b>. Everyone in it can open this board at their organization level (Can view or Can edit). Below, give a member a different level on just this board.</>
              ) : 'A private board. Only the people below can open it.'}
            </p>
            <ul className="people">
              {!isOrg && record.owner && (
                <li>
                  <span className="initials">{initials(record.owner.name)}</span>
                  <span className="who"><span><b>{shownTitle(record.owner.name)}</b>{you(record.owner.id)}</span></span>
                  <span className="level">Owner</span>
                </li>
              )}
              {people.map((p) => (
                <li key={p.id}>
                  <span className="initials">{initials(p.name)}</span>
                  <span className="who">
                    <span><b>{shownTitle(p.name)}</b>{you(p.id)}</span>
                    <small>{p.email}</small>
                  </span>
                  {isOwner ? (
                    <>
                      <LevelChoice value={p.role} label={`What ${shownTitle(p.name)} can do`} disabled={busy} onChange={(r) => void setLevelOf(p.email, r)} />
                      <button
                        type="button"
                        className="icon-btn sm"
                        aria-label={`Remove ${shownTitle(p.name)}`}
                        disabled={busy}
                        onClick={() => void change(() => apiCall('DELETE', apiPath('boards', boardId, 'access', p.id)))}
                      >
                        <Icon name="close" size={14} />
                      </button>
                    </>
                  ) : <span className="level">{levelText(p.role)}</span>}
                </li>
              ))}
              {invites.map((i) => (
                <li key={`invite-${i.id}`} className="pending">
                  <span className="initials"><Icon name="user" size={14} /></span>
                  <span className="who">
                    <b>{i.email}</b>
                    <small>Invited {timeAgo(i.invited_at)} · {i.role === 'viewer' ? 'can view' : 'can edit'}</small>
                  </span>
                  <button
                    type="button"
                    className="link-btn"
                    disabled={busy}
                    onClick={() => void change(() => apiCall('DELETE', apiPath('boards', boardId, 'access', 'invite', i.id)))}
                  >
                    Cancel invite
                  </button>
                </li>
              ))}
              {isOrg && people.length === 0 && invites.length === 0 && (
                <li className="muted sm">No other members invited yet.</li>
              )}
            </ul>
            {!isOwner && (
              <>
                <p className="hint">Only the owner{isOrg ? ' or an org admin' : ''} can invite people.</p>
                {people.some((p) => p.id === userId) && (
                  <div className="people-actions">
                    <button type="button" className="btn danger" disabled={busy} onClick={() => void leave()}>Leave this board</button>
                  </div>
                )}
              </>
            )}
          </>
        )}
      </div>
    </Modal>
  );
}
