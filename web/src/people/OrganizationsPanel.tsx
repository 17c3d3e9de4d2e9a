// Organisations: create one, and for its owners and admins invite members,
// change their roles and remove them; leave an organisation, or delete it
// (owner). The cloud checks every right and keeps one owner at all times; the
// panel only hides what the role cannot do.
import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import { apiCall, apiPath, errorText } from '../bridge';
import { classNames, initials, isManagerRole, roleLabel, shownTitle, timeAgo } from '../helpers';
import { Icon } from '../icons';
import { useStore } from '../store';
import { Modal, PanelHead, confirmDialog } from '../ui';
import type { Person, PendingInvite } from './SharePanel';
import './people.css';
import { useChange } from './useChange';
import { useFieldCheck } from '../fieldCheck';

interface Roster { members: Person[]; invites: PendingInvite[] }

/** The role a member's choice shows: "member" is chosen as "editor". */
const choiceRole = (role: string) => (role === 'member' ? 'editor' : role);

export function OrganizationsPanel() {
  const { view, setPanel, refresh, notify } = useStore();
  const orgs = view.orgs;
  const userId = view.user?.id ?? null;
  const [selected, setSelected] = useState<number | null>(orgs[0]?.id ?? null);
  const [creating, setCreating] = useState(orgs.length === 0);
  const [justCreated, setJustCreated] = useState(false);
  const [roster, setRoster] = useState<Roster | null>(null);
  // Why the members did not load; the panel offers to try again.
  const [loadError, setLoadError] = useState<string | null>(null);
  const [name, setName] = useState('');
  const [email, setEmail] = useState('');
  const [role, setRole] = useState('editor');
  const [message, setMessage] = useState<string | null>(null);
  const createFields = useFieldCheck();
  const inviteFields = useFieldCheck();
  const close = () => setPanel(null);

  const org = creating ? undefined : orgs.find((o) => o.id === selected);
  const orgId = org?.id ?? null;
  const manager = org ? isManagerRole(org.role) : false;

  const load = useCallback(async (id: number | null) => {
    if (id === null) { setRoster(null); return; }
    try {
      const r = await apiCall<{ members?: Person[]; invites?: PendingInvite[] }>('GET', apiPath('orgs', id, 'members'));
      setRoster({ members: r?.members ?? [], invites: r?.invites ?? [] });
      setLoadError(null);
    } catch (e) {
      notify(errorText(e));
      setLoadError(errorText(e));
    }
  }, [notify]);

  useEffect(() => {
    setRoster(null);
    setLoadError(null);
    void load(orgId);
  }, [orgId, load]);
  // A roster that failed to load is asked for again once the service answers the program.
  const reachable = view.sync.state !== 'offline';
  useEffect(() => {
    if (reachable && loadError !== null) void load(orgId);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [reachable]);
  // The View's count moves when people join or leave elsewhere (an accepted
  // invite, a member who left): a roster that no longer matches it is read again.
  const count = org?.member_count;
  const rosterRef = useRef(roster);
  rosterRef.current = roster;
  useEffect(() => {
    const shown = rosterRef.current;
    if (shown !== null && count !== undefined && shown.members.length !== count) void load(orgId);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [count]);
  const reloadRoster = useCallback(() => load(orgId), [load, orgId]);
  const { busy, setBusy, change } = useChange(reloadRoster);

  const pick = (id: number) => {
    setSelected(id);
    setCreating(false);
    setJustCreated(false);
    setMessage(null);
  };

  const create = async (e: FormEvent) => {
    e.preventDefault();
    if (name.trim() === '' || busy) return;
    setBusy(true);
    try {
      const reply = await apiCall<{ org?: { id: number } }>('POST', 'orgs', { name });
      setName('');
      await refresh();
      if (reply?.org) setSelected(reply.org.id);
      setCreating(false);
      setJustCreated(true);
    } catch (err) {
      notify(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const setMemberRole = (address: string, r: string) =>
    change(() => apiCall<{ invited?: boolean }>('POST', apiPath('orgs', orgId!, 'members'), { email: address, role: r }));

  const invite = async (e: FormEvent) => {
    e.preventDefault();
    const address = email.trim();
    if (!address || busy || orgId === null) return;
    const done = await setMemberRole(address, role);
    if (!done) return;
    setEmail('');
    setMessage(done.reply?.invited ? `Invite sent to ${address}.` : `Updated ${address}.`);
  };

  const leaveOrDelete = async (remove: boolean) => {
    if (!org || userId === null) return;
    const ok = await confirmDialog(remove ? {
      title: `Delete ${shownTitle(org.name)}?`,
      message: "This permanently deletes the organization and every board it owns, for everyone. This can't be undone.",
      confirmLabel: 'Delete organization',
      danger: true,
    } : {
      title: `Leave ${shownTitle(org.name)}?`,
      message: "You'll lose access to its boards unless someone invites you back.",
      confirmLabel: 'Leave organization',
      danger: true,
    });
    if (!ok) return;
    const id = org.id;
    await change(() => apiCall('DELETE', remove ? apiPath('orgs', id) : apiPath('orgs', id, 'members', userId)));
    setSelected(null);
    setRoster(null);
  };

  const head = (
    <PanelHead icon="users" title="Organizations" onClose={close} />
  );

  let main;
  if (creating) {
    main = (
      <form className="org-create" {...createFields.form(create)}>
        <h3>New organization</h3>
        <p className="muted sm">An organization owns boards together. Anyone can start one; you'll be its owner.</p>
        <input
          {...createFields.field('name')}
          type="text"
          required
          aria-label="Organization name"
          autoFocus
          placeholder="Organization name"
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
        {createFields.message('name')}
        <div className="row">
          <button type="submit" className="btn primary" disabled={busy || name.trim() === ''}>Create organization</button>
          {orgs.length > 0 && <button type="button" className="btn ghost" onClick={() => setCreating(false)}>Cancel</button>}
        </div>
      </form>
    );
  } else if (!org) {
    main = <p className="muted">Pick an organization on the left.</p>;
  } else {
    main = (
      <>
        <h3>{shownTitle(org.name)}</h3>
        <p>
          {justCreated
            ? 'Created. Invite the people who should be in it, or skip this for now and do it later from here.'
            : manager
              ? `You're ${org.role === 'admin' ? 'an admin' : 'the owner'}. Each member's level (Can view or Can edit) applies to every ${shownTitle(org.name)} board; you can raise it for a single board from that board's People.`
              : `You can ${org.role === 'viewer' ? 'view' : 'edit'} every ${shownTitle(org.name)} board. Owners and admins manage members and create boards.`}
        </p>
        {manager && (
          <form className="share-add" {...inviteFields.form(invite)}>
            <input
              {...inviteFields.field('email')}
              type="email"
              required
              aria-label="Email"
              autoFocus={justCreated}
              placeholder="Invite by email"
              value={email}
              onChange={(e) => { setEmail(e.target.value); setMessage(null); }}
            />
            <select aria-label="Role" value={role} onChange={(e) => setRole(e.target.value)}>
              <option value="viewer">Can view</option>
              <option value="editor">Can edit</option>
              <option value="admin">Admin</option>
            </select>
            <button type="submit" className="btn primary" disabled={busy || email.trim() === ''}>Invite</button>
          </form>
        )}
        {manager && inviteFields.message('email')}
        {message && <div className="share-sent" role="status">{message}</div>}
        {justCreated && (
          <div>
            <button type="button" className="btn ghost" onClick={() => { setJustCreated(false); close(); }}>Skip for now</button>
          </div>
        )}
        {roster === null ? (loadError === null ? <p className="muted sm">Loading…</p> : (
          <p className="form-error" role="alert">
            {loadError}{' '}
            <button type="button" className="link-btn" onClick={() => void load(orgId)}>Try again</button>
          </p>
        )) : (
          <ul className="people">
            {roster.members.map((m) => (
              <li key={m.id}>
                <span className="initials">{initials(m.name)}</span>
                <span className="who">
                  <span><b>{shownTitle(m.name)}</b>{m.id === userId ? ' (you)' : ''}</span>
                  <small>{m.email}</small>
                </span>
                {/* Only an owner may name another owner or touch the owner's row; an admin sees its label. */}
                {manager && m.id !== userId && (org.role === 'owner' || m.role !== 'owner') ? (
                  <>
                    <select
                      aria-label={`${shownTitle(m.name)}'s role`}
                      value={choiceRole(m.role)}
                      disabled={busy}
                      onChange={(e) => void setMemberRole(m.email, e.target.value)}
                    >
                      <option value="viewer">Can view</option>
                      <option value="editor">Can edit</option>
                      <option value="admin">Admin</option>
                      {org.role === 'owner' && <option value="owner">Owner</option>}
                    </select>
                    <button
                      type="button"
                      className="icon-btn sm"
                      aria-label={`Remove ${shownTitle(m.name)}`}
                      disabled={busy}
                      onClick={() => void change(() => apiCall('DELETE', apiPath('orgs', org.id, 'members', m.id)))}
                    >
                      <Icon name="close" size={14} />
                    </button>
                  </>
                ) : <span className="level">{roleLabel(m.role)}</span>}
              </li>
            ))}
            {roster.invites.map((i) => (
              <li key={`invite-${i.id}`} className="pending">
                <span className="initials"><Icon name="user" size={14} /></span>
                <span className="who">
                  <b>{i.email}</b>
                  <small>Invited {timeAgo(i.invited_at)} · {roleLabel(i.role).toLowerCase()}</small>
                </span>
                {manager && (
                  <button
                    type="button"
                    className="link-btn"
                    disabled={busy}
                    onClick={() => void change(() => apiCall('DELETE', apiPath('orgs', org.id, 'members', 'invite', i.id)))}
                  >
                    Cancel invite
                  </button>
                )}
              </li>
            ))}
          </ul>
        )}
        {!justCreated && (
          <div className="orgs-foot">
            <button type="button" className="btn" disabled={busy} onClick={() => void leaveOrDelete(false)}>Leave organization</button>
            {org.role === 'owner' && (
              <button type="button" className="btn danger" disabled={busy} onClick={() => void leaveOrDelete(true)}>
                <Icon name="trash" size={14} /> Delete organization
              </button>
            )}
          </div>
        )}
      </>
    );
  }

  return (
    <Modal onClose={close} wide className="orgs-modal">
      {head}
      <div className="orgs-layout">
        <nav className="orgs-side">
          {orgs.map((o) => (
            <button key={o.id} type="button" className={classNames(o.id === selected && !creating && 'on')} onClick={() => pick(o.id)}>
              <span>{shownTitle(o.name)}</span>
              <span className="count">{o.member_count}</span>
            </button>
          ))}
          <button type="button" className={classNames(creating && 'on')} onClick={() => setCreating(true)}>
            <Icon name="plus" size={14} /> New organization
          </button>
        </nav>
        <div className="orgs-main">{main}</div>
      </div>
    </Modal>
  );
}
