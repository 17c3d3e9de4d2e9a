// The invitations waiting for the user, to boards and to organisations:
// accept or decline. The list is shown in a panel and on the welcome screen.
import { useEffect, useRef, useState } from 'react';
import { apiCall, apiPath, cloudRefresh, errorText } from '../bridge';
import { roleLabel, shownTitle, timeAgo } from '../helpers';
import { Icon } from '../icons';
import { useStore } from '../store';
import { Modal, PanelHead, useFocusStaysInList } from '../ui';
import type { View } from '../types';
import './people.css';

export interface Invite {
  id: number;
  kind: 'org' | 'board' | string;
  org_name: string | null;
  board_name: string | null;
  role: string;
  invited_by: string | null;
  invited_at: string;
}

function inviteLine(i: Invite): string {
  let line = i.kind === 'org'
    ? `Organization · ${roleLabel(i.role).toLowerCase()}`
    : `Board${i.org_name ? ` in ${shownTitle(i.org_name)}` : ''} · ${i.role === 'viewer' ? 'can view' : 'can edit'}`;
  if (i.invited_by) line += ` · from ${i.invited_by}`;
  return `${line} · ${timeAgo(i.invited_at)}`;
}

export function InvitesList({ onView, onEmpty }: { onView: (v: View) => void; onEmpty?: () => void }) {
  const [invites, setInvites] = useState<Invite[] | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [busy, setBusy] = useState<number | null>(null);
  // The list as last set, so two answers in flight each remove their own invite.
  const current = useRef<Invite[] | null>(null);
  // An invite answered goes: the focus goes to the next one's button.
  const box = useRef<HTMLDivElement>(null);
  useFocusStaysInList(box, '.people.invites > li:not(.form-error)');

  useEffect(() => {
    let alive = true;
    apiCall<{ invites?: Invite[] }>('GET', 'invites').then(
      (r) => { if (alive) { current.current = r?.invites ?? []; setInvites(current.current); } },
      (e) => { if (alive) setMessage(errorText(e)); },
    );
    return () => { alive = false; };
  }, []);

  const answer = async (invite: Invite, verb: 'accept' | 'decline') => {
    setBusy(invite.id);
    setMessage(null);
    try {
      await apiCall('POST', apiPath('invites', invite.id, verb));
      const v = await cloudRefresh();
      if (v) onView(v);
      const next = (current.current ?? []).filter((i) => i.id !== invite.id);
      current.current = next;
      setInvites(next);
      if (next.length === 0) onEmpty?.();
    } catch (e) {
      setMessage(errorText(e));
    } finally {
      setBusy(null);
    }
  };

  return <div ref={box} className="invites-box">{content()}</div>;

  function content() {
    if (invites === null) return <p className="muted sm">{message ?? 'Loading…'}</p>;
    if (invites.length === 0) {
      return <p className="muted sm">No invites right now. When someone invites you to a board or an organization, it shows up here.</p>;
    }
    return (
      <ul className="people invites">
        {message && <li className="form-error" role="alert">{message}</li>}
        {invites.map((i) => (
          <li key={i.id}>
            <Icon name={i.kind === 'org' ? 'users' : 'board'} size={13} />
            <span className="who">
              <b title={shownTitle((i.kind === 'org' ? i.org_name : i.board_name) ?? '') || undefined}>
                {shownTitle((i.kind === 'org' ? i.org_name : i.board_name) ?? '')}
              </b>
              <small>{inviteLine(i)}</small>
            </span>
            <button type="button" className="btn ghost sm" disabled={busy === i.id} onClick={() => void answer(i, 'decline')}>Decline</button>
            <button type="button" className="btn primary sm" disabled={busy === i.id} onClick={() => void answer(i, 'accept')}>Accept</button>
          </li>
        ))}
      </ul>
    );
  }
}

export function InvitesPanel() {
  const { setView, setPanel } = useStore();
  const close = () => setPanel(null);
  return (
    <Modal onClose={close} className="share-modal">
      <PanelHead icon="check" title="Invites" onClose={close} />
      <div className="panel-body">
        <InvitesList onView={setView} />
      </div>
    </Modal>
  );
}
