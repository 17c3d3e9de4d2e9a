// The people and account controls at the right of the top bar: the board's
// people, the sync label, the invitations chip, the bell and the account menu.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  CLOUD_ORIGIN, apiCall, authLogout, cloudImportLocal, dismissSetAside, errorText, isPending, notifications,
  openExternal, viewComplete,
} from '../bridge';
import { classNames, countOf, initials, shownTitle, timeAgo } from '../helpers';
import { Icon } from '../icons';
import { useStore } from '../store';
import { writeStorage } from '../storage';
import { Avatar, Menu, MenuItem, MenuSep, Popover, confirmDialog, useMenuItemRole } from '../ui';
import {
  DESKTOP_KEY, DUE_SEEN_KEY, LAST_POPPED_KEY, MAX_POPUPS, actorName, appendCapped, desktopWanted,
  dueItems, formatDue, freshNotifications, noticeKind, noticeLabel, notificationTitle, notificationToast,
  popDueItems, readKeyList, readLastPopped, showDesktopNotification, syncLabel, writeKeyList,
  type CloudNotification, type DueItem,
} from './notices';
import { SET_ASIDE_ANNOUNCEMENT, SET_ASIDE_LABEL, SetAsideDialog, setAsideKey } from './SetAsideNotice';
import './people.css';

const BELL_TICK_MS = 60_000;

/** `compact` (a narrow top bar) leaves out the words; they stay as the label. */
interface CompactProps { compact?: boolean }

export function PeopleButton({ compact }: CompactProps) {
  const { board, setPanel } = useStore();
  const shown = board.members.slice(0, compact ? 2 : 4);
  const more = board.members.length - shown.length;
  const role = useMenuItemRole();
  return (
    <button
      type="button"
      role={role}
      className="people-btn"
      title="People on this board · invite by email"
      aria-label={compact ? 'Invite' : undefined}
      onClick={() => setPanel('share')}
    >
      <span className="people-avatars">
        {shown.map((m) => <Avatar key={m.id} member={m} size={26} />)}
        {more > 0 && <span className="avatar more-av">+{more}</span>}
      </span>
      <Icon name="plus" size={13} />
      {!compact && 'Invite'}
    </button>
  );
}

/** The files set aside last announced, once for the page whatever remounts the label. */
let toldSetAside = '';

export function SyncIndicator({ compact }: CompactProps) {
  const { view, setView, notify } = useStore();
  const { state, message } = view.sync;
  const setAside = view.set_aside;
  const asideKey = setAsideKey(setAside);
  const [open, setOpen] = useState(false);
  const seen = useRef(message);
  useEffect(() => {
    if (state === 'error' && message && message !== seen.current) notify(message);
    seen.current = message;
  }, [state, message, notify]);
  useEffect(() => {
    // The toast only announces; the indicator keeps the notice until it is hidden.
    if (asideKey && asideKey !== toldSetAside) notify(SET_ASIDE_ANNOUNCEMENT);
    toldSetAside = asideKey;
  }, [asideKey, notify]);
  const aside = setAside.length > 0;
  const label = aside ? SET_ASIDE_LABEL : syncLabel(state);
  const role = useMenuItemRole();
  const hide = () => {
    setOpen(false);
    dismissSetAside().then(setView, (e) => notify(errorText(e)));
  };
  return (
    <>
      <button
        type="button"
        role={role}
        className={classNames('sync', aside ? 'aside' : state, compact && 'compact')}
        title={aside ? `${SET_ASIDE_LABEL}: see what and where` : message ?? label}
        aria-label={compact ? label : undefined}
        aria-haspopup={aside ? 'dialog' : undefined}
        onClick={() => {
          if (aside) setOpen(true);
          else if (message) notify(message);
        }}
      >
        {aside ? <Icon name="warning" size={14} className="sync-warn" /> : <span className="sync-dot" />}
        {!compact && label}
      </button>
      {open && aside && <SetAsideDialog files={setAside} onHide={hide} onClose={() => setOpen(false)} />}
    </>
  );
}

export function InviteChip({ compact }: CompactProps) {
  const { view, setPanel } = useStore();
  const role = useMenuItemRole();
  const n = view.invite_count ?? 0;
  if (n <= 0) return null;
  const name = countOf(n, 'invite');
  return (
    <button
      type="button"
      role={role}
      className="invite-chip"
      aria-label={compact ? name : undefined}
      title={compact ? name : undefined}
      onClick={() => setPanel('invites')}
    >
      <Icon name="users" size={13} />
      {compact ? n : name}
    </button>
  );
}

// ------------------------------------------------------------------ bell

export const NotificationLine = memo(function NotificationLine({ n }: { n: CloudNotification }) {
  switch (noticeKind(n)) {
    case 'reminder': return <><b>Reminder</b> on <b>{noticeLabel(n)}</b></>;
    case 'assigned': return <><b>{actorName(n)}</b> assigned you to <b>{noticeLabel(n)}</b></>;
    default: return <><b>{actorName(n)}</b> mentioned you on <b>{noticeLabel(n)}</b></>;
  }
});

function NotificationButton({ n, userName, onPick }: {
  n: CloudNotification; userName: string; onPick: (n: CloudNotification) => void;
}) {
  const reminderSet = noticeKind(n) === 'reminder' && n.set_at;
  return (
    <button type="button" role="menuitem" className={classNames('notif', !n.read && 'unread')} onClick={() => onPick(n)}>
      <span className="notif-line"><NotificationLine n={n} /></span>
      {n.excerpt && <span className="notif-excerpt">“{shownTitle(n.excerpt)}”</span>}
      <span className="notif-meta">
        {n.board_name ?? 'Deleted board'} · {timeAgo(n.created_at)}
        {reminderSet && ` · set ${timeAgo(n.set_at!)}`}
        {reminderSet && n.actor_name && n.actor_name !== userName && ` by ${n.actor_name}`}
      </span>
    </button>
  );
}

function DueButton({ item, onPick }: { item: DueItem; onPick: (item: DueItem) => void }) {
  const { board, card, overdue } = item;
  return (
    <button type="button" role="menuitem" className={classNames('notif due unread', overdue && 'overdue')} onClick={() => onPick(item)}>
      <span className="notif-line">
        <b>{board.key}-{card.number} {shownTitle(card.title)}</b> {overdue ? 'is overdue' : 'is due soon'}
      </span>
      <span className="notif-meta">{shownTitle(board.name)} · {formatDue(card.due_date!)}</span>
    </button>
  );
}

export function NotificationsBell() {
  const { view, state, refresh, selectBoard, openCard, notify } = useStore();
  const [open, setOpen] = useState(false);
  const [list, setList] = useState<CloudNotification[] | null>(null);
  const [seen, setSeen] = useState<string[]>(() => readKeyList(DUE_SEEN_KEY));
  const [desktop, setDesktop] = useState(desktopWanted);
  const [, setTick] = useState(0);
  const button = useRef<HTMLButtonElement>(null);
  const entries = useRef<HTMLDivElement>(null);

  // Due states move with the clock, not only with the view.
  useEffect(() => {
    const id = setInterval(() => setTick((t) => t + 1), BELL_TICK_MS);
    return () => clearInterval(id);
  }, []);

  const due = dueItems(view);
  const seenSet = new Set(seen);
  const unseen = due.filter((i) => !seenSet.has(i.key));
  const count = (view.notification_count ?? 0) + unseen.length;

  const fetchList = useCallback(async (): Promise<CloudNotification[] | null> => {
    try {
      const reply = await apiCall<{ notifications?: CloudNotification[] }>('GET', 'notifications');
      const got = reply?.notifications ?? [];
      setList(got);
      return got;
    } catch {
      return null;
    }
  }, []);

  // New cloud notifications: a toast for the first, desktop pop-ups after the first time.
  const lastCount = useRef(view.notification_count ?? 0);
  useEffect(() => {
    const now = view.notification_count ?? 0;
    const before = lastCount.current;
    lastCount.current = now;
    if (now <= before) return;
    void (async () => {
      const got = await fetchList();
      if (!got) return;
      const stored = readLastPopped();
      const fresh = freshNotifications(got, stored);
      if (fresh.length > 0) notify(notificationToast(fresh[0]));
      if (desktopWanted() && stored !== 0) {
        for (const n of fresh.slice(0, MAX_POPUPS)) {
          void showDesktopNotification(notificationTitle(n), shownTitle(n.card_label || n.excerpt));
        }
      }
      if (got.length > 0) {
        writeStorage(LAST_POPPED_KEY, String(Math.max(stored, ...got.map((n) => n.id))));
      }
    })();
  }, [view.notification_count, fetchList, notify]);

  // Due reminders on the desktop, whenever the due keys, the setting or the user change.
  const dueKeys = due.map((i) => i.key).join('\n');
  const userId = view.user?.id ?? null;
  const dueRef = useRef(due);
  dueRef.current = due;
  useEffect(() => {
    if (!desktop || userId === null) return;
    popDueItems(dueRef.current);
  }, [dueKeys, desktop, userId]);

  const openBell = () => {
    if (open) { setOpen(false); return; }
    setOpen(true);
    void fetchList();
    if (unseen.length > 0) {
      const next = appendCapped(seen, unseen.map((i) => i.key));
      setSeen(next);
      writeKeyList(DUE_SEEN_KEY, next);
    }
  };

  const markRead = async (which: { all: true } | { ids: number[] }) => {
    const ids = 'ids' in which ? new Set(which.ids) : null;
    setList((l) => l && l.map((n) => (ids === null || ids.has(n.id) ? { ...n, read: true } : n)));
    try {
      await apiCall('POST', 'notifications/read', which);
      await refresh();
    } catch (e) {
      notify(errorText(e));
    }
  };

  const openTarget = async (boardId: string, cardId: string | null) => {
    let target = state.boards.find((b) => b.id === boardId);
    // A board whose cards have not come yet is looked at once they have.
    if (target && isPending(target)) target = (await viewComplete()).state.boards.find((b) => b.id === boardId);
    if (!target) { notify("That board isn't available to you anymore."); return; }
    selectBoard(boardId);
    if (cardId && target.cards.some((c) => c.id === cardId)) openCard(cardId);
    else notify('That card was deleted.');
    setOpen(false);
  };

  const pickNotification = (n: CloudNotification) => {
    if (!n.read) void markRead({ ids: [n.id] });
    void openTarget(n.board_id, n.card_id);
  };

  const changeDesktop = async (on: boolean) => {
    if (on) {
      let allowed: boolean;
      try {
        allowed = await notifications.isPermissionGranted();
        if (!allowed) allowed = (await notifications.requestPermission()) === 'granted';
      } catch {
        allowed = false;
      }
      if (!allowed) {
        notify('The desktop blocked notifications for Tavrello. Allow them in the desktop\'s notification settings.');
        return;
      }
    }
    setDesktop(on);
    writeStorage(DESKTOP_KEY, on ? 'on' : 'off');
  };

  // Opened before its list came, the popover could give the focus only to its
  // close button or its foot: once the list is there, its first entry takes it.
  useEffect(() => {
    const el = entries.current;
    const panel = el?.closest('.popover');
    const now = document.activeElement;
    if (!el || !panel || !now || !panel.contains(now) || now.closest('[role=menu]')) return;
    el.querySelector<HTMLElement>('[role=menuitem]')?.focus();
  }, [list]);

  const userName = view.user?.name ?? '';
  const anyUnread = list?.some((n) => !n.read) ?? false;

  return (
    <>
      <button
        ref={button}
        type="button"
        className={classNames('icon-btn bell', count > 0 && 'has')}
        title="Notifications"
        aria-label={count > 0 ? countOf(count, 'unread notification') : 'Notifications'}
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={openBell}
      >
        <Icon name="bell" size={18} />
        {count > 0 && <span className="bell-count">{count > 9 ? '9+' : count}</span>}
      </button>
      {open && (
        <Popover anchor={button} onClose={() => setOpen(false)} title="Notifications" width={360} align="right">
          <div className="notif-pop" ref={entries}>
            {due.length > 0 && (
              <>
                <div className="notif-group">Due</div>
                <div className="notif-list" role="menu" aria-label="Due">
                  {due.map((i) => <DueButton key={i.key} item={i} onPick={(it) => { void openTarget(it.board.id, it.card.id); }} />)}
                </div>
              </>
            )}
            {list === null ? (
              <p className="muted sm notif-empty">Loading…</p>
            ) : list.length === 0 ? (
              due.length === 0 && (
                <div className="notif-empty">
                  <Icon name="bell" size={20} />
                  <p>Nothing yet. Mentions, cards you're assigned to, due dates and your /remind reminders show up here.</p>
                </div>
              )
            ) : (
              <>
                <div className="notif-head">
                  {due.length > 0 && <div className="notif-group">Activity</div>}
                  <span className="grow" />
                  {anyUnread && (
                    <button type="button" className="link-btn" onClick={() => void markRead({ all: true })}>Mark all as read</button>
                  )}
                </div>
                <div className="notif-list" role="menu" aria-label="Activity">
                  {list.map((n) => <NotificationButton key={n.id} n={n} userName={userName} onPick={pickNotification} />)}
                </div>
              </>
            )}
            <label className="check-line notif-foot">
              <input type="checkbox" checked={desktop} onChange={(e) => void changeDesktop(e.target.checked)} />
              Show desktop notifications
            </label>
          </div>
        </Popover>
      )}
    </>
  );
}

// ---------------------------------------------------------- account menu

export function AccountMenu() {
  const { view, setView, setPanel, notify } = useStore();
  const [open, setOpen] = useState(false);
  const [uploading, setUploading] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const user = view.user;
  const invites = view.invite_count ?? 0;

  const close = () => setOpen(false);
  const openPanel = (p: 'invites' | 'orgs') => { close(); setPanel(p); };

  const upload = async () => {
    setUploading(true);
    try {
      setView(await cloudImportLocal());
      notify('Boards from this PC uploaded to your account.');
    } catch (e) {
      notify(errorText(e));
    } finally {
      setUploading(false);
      close();
    }
  };

  const signOut = async () => {
    close();
    if (view.sync.state !== 'synced') {
      const ok = await confirmDialog({
        title: 'Sign out with unsynced changes?',
        message: "Some changes haven't reached the server yet. If you sign out now they'll be lost.",
        confirmLabel: 'Sign out anyway',
        danger: true,
      });
      if (!ok) return;
    }
    try {
      setView(await authLogout());
    } catch (e) {
      notify(errorText(e));
    }
  };

  const cloudPage = (path: string) => { openExternal(CLOUD_ORIGIN + path).catch(() => {}); };

  const title = useMemo(() => (user ? `Signed in as ${shownTitle(user.name)} (${user.email})` : ''), [user]);
  if (!user) return null;

  return (
    <>
      <button
        ref={button}
        type="button"
        className="account-btn"
        aria-label={`${initials(user.name)} Account`}
        title={title}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        {initials(user.name)}
        {invites > 0 && <span className="dot-badge" aria-label={countOf(invites, 'invite')} />}
      </button>
      {open && (
        <Popover anchor={button} onClose={close} width={270} align="right">
          <div className="account-head">
            <b>{shownTitle(user.name)}</b>
            <span className="muted sm">{user.email}</span>
          </div>
          <Menu label="Account">
            <MenuItem onClick={() => openPanel('invites')}>
              <Icon name="check" size={15} /> Invites
              {invites > 0 && <span className="pill">{invites}</span>}
            </MenuItem>
            <MenuItem onClick={() => openPanel('orgs')}>
              <Icon name="users" size={15} /> Organizations
            </MenuItem>
            {view.local_boards > 0 && (
              <MenuItem disabled={uploading} onClick={() => void upload()}>
                <Icon name="restore" size={15} /> {uploading ? 'Uploading…' : 'Upload boards from this PC'}
              </MenuItem>
            )}
            <MenuItem onClick={() => cloudPage('/account')}>
              <Icon name="user" size={15} /> Manage account
            </MenuItem>
            {user.is_admin && (
              <MenuItem onClick={() => cloudPage('/admin/')}>
                <Icon name="gear" size={15} /> Site admin
              </MenuItem>
            )}
            <MenuSep />
            <MenuItem className="danger" onClick={() => void signOut()}>
              <Icon name="arrow" size={15} /> Sign out
            </MenuItem>
          </Menu>
        </Popover>
      )}
    </>
  );
}
