// The top bar's account controls against the fake desktop layer: the due
// reminder bookkeeping in local storage, the sync label, the bell and the
// account menu.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import {
  DUE_POPPED_KEY, DUE_SEEN_KEY, KEY_LIST_CAP, LAST_POPPED_KEY, appendCapped, dueItems, formatDue,
  popDueItems, readKeyList, type CloudNotification,
} from '../src/people/notices';
import {
  AccountMenu, InviteChip, NotificationsBell, PeopleButton, SyncIndicator,
} from '../src/people/TopBarControls';
import { shownTitle } from '../src/helpers';
import { StoreProvider, Toast, useStore, type Store } from '../src/store';
import type { Card, SetAsideFile, View } from '../src/types';
import { SET_ASIDE_ANNOUNCEMENT, setAsideText } from '../src/people/SetAsideNotice';
import { ConfirmHost } from '../src/ui';
import { PanelHost } from '../src/panels/PanelHost';
import { board, card, deferred, fake, host, view } from './fakeHost';

const MIN = 60_000;
const HOUR = 60 * MIN;
const iso = (ms: number) => new Date(ms).toISOString();
const flush = () => act(async () => { await new Promise((r) => setTimeout(r, 0)); });
const mine = (over: Partial<Card>) => card({ member_ids: ['u7'], ...over });

let store: Store;
let setOuter: (v: View) => void;
function Probe() { store = useStore(); return null; }
function Harness({ initial }: { initial: View }) {
  const [v, setV] = useState(initial);
  setOuter = setV;
  return (
    <StoreProvider view={v} setView={setV}>
      <Probe />
      <PeopleButton />
      <SyncIndicator />
      <InviteChip />
      <NotificationsBell />
      <AccountMenu />
      <PanelHost />
      <ConfirmHost />
      <Toast />
    </StoreProvider>
  );
}
const toast = () => document.querySelector('.toast')?.textContent ?? null;
const withBoards = (over: Partial<View> = {}, ...cards: Card[]) =>
  view({ state: { boards: [board({ key: 'TV', cards })] }, ...over });

let popups: { title: string; body: string }[];
beforeEach(() => {
  fake.on('tick', null);
  popups = [];
  vi.spyOn(host.notification, 'sendNotification').mockImplementation((n) => { popups.push(n); return Promise.resolve(null); });
});
afterEach(() => vi.restoreAllMocks());

describe('due reminder bookkeeping', () => {
  it.each([
    ['missing', null],
    ['not JSON', '[oops'],
    ['not a list', '{"a":1}'],
  ])('a %s key list reads as empty', (_w, stored) => {
    if (stored !== null) localStorage.setItem(DUE_SEEN_KEY, stored);
    expect(readKeyList(DUE_SEEN_KEY)).toEqual([]);
  });

  it('keeps the last keys only, the oldest going first', () => {
    const old = Array.from({ length: KEY_LIST_CAP }, (_, i) => `k${i}`);
    const next = appendCapped(old, ['a', 'b']);
    expect(next).toHaveLength(KEY_LIST_CAP);
    expect(next.slice(0, 1)).toEqual(['k2']);
    expect(next.slice(-2)).toEqual(['a', 'b']);
  });

  it('pops up three of five new due items, remembers all five, and pops none twice', async () => {
    localStorage.setItem(DUE_POPPED_KEY, 'not json');
    const now = Date.now();
    const cards = [1, 2, 3, 4, 5].map((n) => mine({ id: `c${n}`, number: n, title: `T${n}`, due_date: iso(now + n * HOUR) }));
    const items = dueItems(withBoards({}, ...cards), now);
    popDueItems(items, now);
    await flush();
    expect(popups.map((p) => p.title)).toEqual(['Due soon', 'Due soon', 'Due soon']);
    expect(popups[0].body).toMatch(/^TV-1 T1 · due in 1 hour \(/);
    expect(readKeyList(DUE_POPPED_KEY)).toEqual(items.map((i) => i.key));
    popDueItems(items, now);
    await flush();
    expect(popups).toHaveLength(3);
  });

  it('a card that turns overdue gets a new key and pops up again', async () => {
    const due = Date.now() + 30 * MIN;
    const v = withBoards({}, mine({ due_date: iso(due) }));
    popDueItems(dueItems(v, due - MIN), due - MIN);
    popDueItems(dueItems(v, due + MIN), due + MIN);
    await flush();
    expect(popups.map((p) => p.title)).toEqual(['Due soon', 'Overdue']);
    expect(popups[1].body).toContain('was due');
  });

  it('lists only open cards of the user due within a day, by due time', () => {
    const now = Date.now();
    const v = withBoards({},
      mine({ id: 'late', due_date: iso(now + 5 * HOUR) }),
      mine({ id: 'far', due_date: iso(now + 25 * HOUR) }),
      mine({ id: 'done', due_date: iso(now + HOUR), completed: true }),
      mine({ id: 'arch', due_date: iso(now + HOUR), archived: true }),
      card({ id: 'other', due_date: iso(now + HOUR), member_ids: ['u3'] }),
      mine({ id: 'over', due_date: iso(now - HOUR) }),
    );
    expect(dueItems(v, now).map((i) => [i.card.id, i.overdue])).toEqual([['over', true], ['late', false]]);
  });

  it.each([
    [30 * MIN - 1000, /^due in 30 min$/],
    [20_000, /^due in 1 min$/],
    [90 * MIN, /^due in 2 hours \(.+\)$/],
    [60 * MIN, /^due in 1 hour \(.+\)$/],
    [-HOUR, /^was due [A-Z][a-z]{2} \d{1,2}, .+$/],
  ])('formatDue %i ms ahead', (ahead, text) => {
    const now = Date.now();
    expect(formatDue(iso(now + ahead), now)).toMatch(text);
  });
});

describe('SyncIndicator', () => {
  it.each([
    ['synced', 'Saved'],
    ['saving', 'Saving…'],
    ['offline', 'Offline'],
    ['error', 'Sync issue'],
  ])('%s reads %s, with the label as tooltip when there is no message', (state, label) => {
    render(<Harness initial={withBoards({ sync: { state, message: null } })} />);
    const b = document.querySelector('.sync')!;
    expect(b.textContent).toBe(label);
    expect(b.classList.contains(state)).toBe(true);
    expect(b.getAttribute('title')).toBe(label);
  });

  it('toasts a new error message once, and a click shows the message', () => {
    render(<Harness initial={withBoards({ sync: { state: 'offline', message: "Can't reach the cloud." } })} />);
    expect(toast()).toBeNull();
    act(() => setOuter(withBoards({ sync: { state: 'error', message: 'Session expired. Sign in again.' } })));
    expect(toast()).toBe('Session expired. Sign in again.');
    act(() => store.notify('other'));
    act(() => setOuter(withBoards({ sync: { state: 'error', message: 'Session expired. Sign in again.' } })));
    expect(toast()).toBe('other');
    fireEvent.click(document.querySelector('.sync')!);
    expect(toast()).toBe('Session expired. Sign in again.');
  });
  it('tells of local changes set aside in the indicator, what each file held and where, until hidden', async () => {
    const files: SetAsideFile[] = [
      { path: '/d/cloud-cache.json.unreadable-20261216-070000', kind: 'cloud_cache', unsent: 'none' },
      { path: '/d/cloud-cache.journal-3.stale-20261216-070000', kind: 'cloud_cache', unsent: 'some' },
      { path: '/d/cloud-cache.journal-4.damaged-20261216-070000', kind: 'cloud_cache', unsent: 'unknown' },
      { path: '/d/tavrello.json', kind: 'local_boards', unsent: 'unknown' },
    ];
    fake.on('dismiss_set_aside', withBoards());
    render(<Harness initial={withBoards({ set_aside: files })} />);
    expect(toast()).toBe(SET_ASIDE_ANNOUNCEMENT);
    const indicator = () => document.querySelector('.sync')!;
    expect(indicator().textContent).toBe('Changes set aside');
    expect(indicator().classList.contains('aside')).toBe(true);
    expect(indicator().querySelector('.sync-warn')).not.toBeNull();
    expect(screen.queryByRole('dialog')).toBeNull();

    fireEvent.click(indicator());
    const dialog = await screen.findByRole('dialog', { name: 'Local changes set aside' });
    const told = within(dialog).getAllByRole('listitem').map((li) => li.textContent);
    expect(told).toEqual(files.map((f) => {
      const { what, held } = setAsideText(f);
      return `${what}${held}File: ${f.path}`;
    }));
    expect(told[0]).toContain('Nothing is missing');
    expect(told[1]).toContain('had not reached the cloud, and they may be missing');
    expect(told[2]).toContain('Too little of it could be read');
    expect(told[3]).toContain('boards you made before signing in');
    expect(dialog.querySelector('.icon')).not.toBeNull();
    expect(toast()).toBe(SET_ASIDE_ANNOUNCEMENT);

    fireEvent.click(within(dialog).getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(fake.sent('dismiss_set_aside')).toHaveLength(0);
    expect(indicator().textContent).toBe('Changes set aside');

    fireEvent.click(indicator());
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Hide this warning' }));
    await flush();
    expect(fake.sent('dismiss_set_aside')).toHaveLength(1);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(indicator().textContent).toBe('Saved');
  });

  it('keeps a sync error and its toast apart from the set-aside notice', () => {
    const files: SetAsideFile[] = [{ path: '/d/tavrello.json', kind: 'local_boards', unsent: 'unknown' }];
    render(<Harness initial={withBoards({ set_aside: files })} />);
    act(() => setOuter(withBoards({ set_aside: files, sync: { state: 'error', message: 'Disk full' } })));
    expect(toast()).toBe('Disk full');
    act(() => setOuter(withBoards({ set_aside: files, sync: { state: 'synced', message: null } })));
    expect(document.querySelector('.sync')!.textContent).toBe('Changes set aside');
  });
});

describe('top bar chips', () => {
  it.each([[1, '1 invite'], [2, '2 invites']])('%i pending invites read "%s" and open the invites panel', (n, text) => {
    render(<Harness initial={withBoards({ invite_count: n })} />);
    fireEvent.click(screen.getByRole('button', { name: text }));
    expect(store.panel).toBe('invites');
  });

  it('shows four of six members and "+2"', () => {
    const members = [1, 2, 3, 4, 5, 6].map((i) => ({ id: `m${i}`, name: `P ${i}`, color: '#5b9dff' }));
    render(<Harness initial={withBoards({ state: { boards: [board({ members })] } })} />);
    const btn = document.querySelector('.people-btn')!;
    expect(btn.querySelectorAll('.avatar:not(.more-av)')).toHaveLength(4);
    expect(btn.querySelector('.more-av')!.textContent).toBe('+2');
  });
});

function note(over: Partial<CloudNotification>): CloudNotification {
  return {
    id: 1, read: false, kind: 'mention', actor_name: 'Bob', card_label: 'TV-1 Card', excerpt: '',
    board_id: 'b1', board_name: 'Board', card_id: 'c1', created_at: iso(Date.now() - 5 * MIN), ...over,
  };
}

function serveNotes(list: CloudNotification[]) {
  fake.on('cloud_refresh', null);
  fake.on('api_call', ({ method, path }: Record<string, unknown>) => {
    if (method === 'GET' && path === 'notifications') return { notifications: list };
    return null;
  });
}
const bell = () => document.querySelector<HTMLButtonElement>('.bell')!;
const apiCalls = () => fake.sent('api_call').map((c) => c.args);

describe('NotificationsBell', () => {
  it('counts cloud and unseen due items, reads "9+" from ten, and opening marks the due items seen', async () => {
    serveNotes([]);
    const due = mine({ due_date: iso(Date.now() + 30 * MIN) });
    render(<Harness initial={withBoards({ notification_count: 9 }, due)} />);
    expect(bell().getAttribute('aria-label')).toBe('10 unread notifications');
    expect(bell().textContent).toBe('9+');
    fireEvent.click(bell());
    await flush();
    expect(bell().getAttribute('aria-label')).toBe('9 unread notifications');
    expect(readKeyList(DUE_SEEN_KEY)).toEqual([`c1|${due.due_date}|soon`]);
    const pop = document.querySelector('.popover')!;
    expect(pop.querySelector('.notif.due')!.textContent).toMatch(/^TV-1 Card is due soonBoard · due in 30 min$/);
    expect(within(pop as HTMLElement).queryByText(/Nothing yet/)).toBeNull();
  });

  it('opens as a named dialog whose entries the arrows go through, the focus back on the bell after Escape', async () => {
    serveNotes([note({ id: 2 }), note({ id: 1, read: true })]);
    render(<Harness initial={withBoards({ notification_count: 1 }, mine({ due_date: iso(Date.now() + 30 * MIN) }))} />);
    bell().focus();
    fireEvent.click(bell());
    await flush();
    expect([bell().getAttribute('aria-haspopup'), bell().getAttribute('aria-expanded')]).toEqual(['dialog', 'true']);
    const dialog = screen.getByRole('dialog', { name: 'Notifications' });
    const entries = within(dialog).getAllByRole('menuitem');
    expect(entries).toHaveLength(3);
    expect(document.activeElement).toBe(entries[0]);
    fireEvent.keyDown(entries[0], { key: 'ArrowDown' });
    expect(document.activeElement).toBe(entries[1]);
    fireEvent.keyDown(entries[1], { key: 'End' });
    expect(document.activeElement).toBe(entries[2]);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(bell());
  });

  it('gives the focus to the first notification once the list comes, when it opened before it', async () => {
    const reply = deferred<unknown>();
    fake.on('api_call', () => reply.promise);
    render(<Harness initial={withBoards({ notification_count: 1 }, card())} />);
    fireEvent.click(bell());
    const dialog = screen.getByRole('dialog', { name: 'Notifications' });
    expect(document.activeElement).toBe(within(dialog).getByRole('checkbox', { name: 'Show desktop notifications' }));
    reply.resolve({ notifications: [note({ id: 1 })] });
    await flush();
    expect(document.activeElement).toBe(within(dialog).getByRole('menuitem'));
  });

  it('lists the notification lines, marks one read and opens its card', async () => {
    serveNotes([
      note({ id: 3, kind: 'assigned', excerpt: '' }),
      note({ id: 2, kind: 'reminder', actor_name: 'Cy', set_at: iso(Date.now() - HOUR), excerpt: 'ship it', read: true }),
      note({ id: 1, kind: 'reminder', actor_name: 'Ann Lee', set_at: iso(Date.now() - HOUR), board_name: null, card_label: '' }),
      note({ id: 0, card_label: `TV-9 ${'x'.repeat(5000)}`, excerpt: 'y'.repeat(5000), read: true }),
    ]);
    render(<Harness initial={withBoards({ notification_count: 2 }, card())} />);
    fireEvent.click(bell());
    await flush();
    const rows = [...document.querySelectorAll('.popover .notif')].map((r) => r.textContent);
    expect(rows[0]).toMatch(/^Bob assigned you to TV-1 CardBoard · 5m ago$/);
    expect(rows[1]).toMatch(/^Reminder on TV-1 Card“ship it”Board · 5m ago · set 1h ago by Cy$/);
    expect(rows[2]).toMatch(/^Reminder on a cardDeleted board · 5m ago · set 1h ago$/);
    expect(rows[3]).toBe(`Bob mentioned you on ${shownTitle(`TV-9 ${'x'.repeat(5000)}`)}“${shownTitle('y'.repeat(5000))}”Board · 5m ago`);
    fireEvent.click(screen.getByText(/assigned you to/).closest('button')!);
    await flush();
    expect(apiCalls()).toContainEqual({ method: 'POST', path: 'notifications/read', body: { ids: [3] } });
    expect(store.openCardId).toBe('c1');
    expect(document.querySelector('.popover')).toBeNull();
  });

  it.each([
    ['a board that is gone', { board_id: 'gone' }, "That board isn't available to you anymore.", true],
    ['a card that is gone', { card_id: 'gone' }, 'That card was deleted.', false],
  ])('a notification of %s says so', async (_w, over, text, stays) => {
    serveNotes([note({ read: true, ...over })]);
    render(<Harness initial={withBoards({}, card())} />);
    fireEvent.click(bell());
    await flush();
    fireEvent.click(document.querySelector('.popover .notif')!);
    expect(toast()).toBe(text);
    expect(document.querySelector('.popover') !== null).toBe(stays);
  });

  it('a refused mark-all shows the refusal and keeps the list read', async () => {
    serveNotes([note({})]);
    render(<Harness initial={withBoards({ notification_count: 1 }, card())} />);
    fireEvent.click(bell());
    await flush();
    fake.on('api_call', () => { throw 'Sign in first.'; });
    fireEvent.click(screen.getByRole('button', { name: 'Mark all as read' }));
    await flush();
    expect(toast()).toBe('Sign in first.');
    expect(document.querySelector('.popover .notif.unread')).toBeNull();
  });

  it('the first growth of the count toasts without a desktop pop-up; later growths pop up three at most', async () => {
    const list = [note({ id: 5, kind: 'mention' })];
    serveNotes(list);
    render(<Harness initial={withBoards({ notification_count: 0 }, card())} />);
    act(() => setOuter(withBoards({ notification_count: 1 }, card())));
    await flush();
    expect(toast()).toBe('Bob mentioned you on TV-1 Card');
    expect(popups).toEqual([]);
    expect(localStorage.getItem(LAST_POPPED_KEY)).toBe('5');

    list.unshift(...[10, 9, 8, 7].map((id) => note({ id, kind: 'reminder', card_label: '', excerpt: `r${id}` })));
    act(() => setOuter(withBoards({ notification_count: 5 }, card())));
    await flush();
    expect(toast()).toBe('Reminder: a card');
    expect(popups).toEqual([10, 9, 8].map((id) => ({ title: 'Reminder', body: `r${id}` })));
    expect(localStorage.getItem(LAST_POPPED_KEY)).toBe('10');
  });

  it('pops up due items only while desktop notifications are on', async () => {
    localStorage.setItem('tv.desktopNotify', 'off');
    serveNotes([]);
    render(<Harness initial={withBoards({}, mine({ due_date: iso(Date.now() - MIN) }))} />);
    await flush();
    expect(popups).toEqual([]);
    fireEvent.click(bell());
    fireEvent.click(screen.getByRole('checkbox', { name: 'Show desktop notifications' }));
    await flush();
    expect(localStorage.getItem('tv.desktopNotify')).toBe('on');
    expect(popups.map((p) => p.title)).toEqual(['Overdue']);
  });

  it('a refused permission leaves desktop notifications off', async () => {
    localStorage.setItem('tv.desktopNotify', 'off');
    vi.spyOn(host.notification, 'isPermissionGranted').mockResolvedValue(false);
    vi.spyOn(host.notification, 'requestPermission').mockResolvedValue('denied');
    serveNotes([]);
    render(<Harness initial={withBoards({}, card())} />);
    fireEvent.click(bell());
    fireEvent.click(screen.getByRole('checkbox', { name: 'Show desktop notifications' }));
    await flush();
    expect(toast()).toMatch(/^The desktop blocked notifications for Tavrello/);
    expect(localStorage.getItem('tv.desktopNotify')).toBe('off');
  });
});

describe('AccountMenu', () => {
  const openMenu = () => fireEvent.click(screen.getByRole('button', { name: 'AL Account' }));

  it('is a menu that takes the focus on a click, moves with the arrows and gives the focus back on Escape', () => {
    render(<Harness initial={withBoards()} />);
    const button = screen.getByRole('button', { name: 'AL Account' });
    expect([button.getAttribute('aria-haspopup'), button.getAttribute('aria-expanded')]).toEqual(['menu', 'false']);
    button.focus();
    openMenu();
    expect(button.getAttribute('aria-expanded')).toBe('true');
    const menu = screen.getByRole('menu', { name: 'Account' });
    expect(document.activeElement).toBe(within(menu).getByRole('menuitem', { name: 'Invites' }));
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
    expect(document.activeElement).toBe(within(menu).getByRole('menuitem', { name: 'Sign out' }));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  it('a panel opened from the menu gives the focus back to the account button when it closes', () => {
    fake.on('api_call', { members: [], invites: [] });
    render(<Harness initial={withBoards()} />);
    const button = screen.getByRole('button', { name: 'AL Account' });
    button.focus();
    openMenu();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Organizations' }));
    // Without organisations the panel opens on its creation form, whose name field takes the focus.
    expect(document.activeElement).toBe(screen.getByPlaceholderText('Organization name'));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  it('offers upload and site admin only when they apply', () => {
    const { unmount } = render(<Harness initial={withBoards()} />);
    openMenu();
    expect(screen.queryByText('Site admin')).toBeNull();
    expect(screen.queryByText('Upload boards from this PC')).toBeNull();
    unmount();
    render(<Harness initial={withBoards({ local_boards: 2, user: { id: 7, email: 'a@b.c', name: 'Ann Lee', is_admin: true } })} />);
    openMenu();
    fireEvent.click(screen.getByText('Site admin'));
    expect(fake.opened).toEqual(['https://cloud.example/admin/']);
    expect(screen.getByText('Upload boards from this PC')).toBeTruthy();
  });

  it.each(['offline', 'saving', 'error'])('signing out while %s asks first, and a no keeps the user in', async (state) => {
    fake.on('auth_logout', withBoards({ user: null }));
    render(<Harness initial={withBoards({ sync: { state, message: null } })} />);
    openMenu();
    fireEvent.click(screen.getByText('Sign out'));
    await flush();
    expect(screen.getByText('Sign out with unsynced changes?')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await flush();
    expect(fake.sent('auth_logout')).toHaveLength(0);
  });

  it('uploads the boards from this PC with a toast; a refusal is a toast; the menu closes either way', async () => {
    const upload = deferred<View>();
    fake.on('cloud_import_local', () => upload.promise);
    render(<Harness initial={withBoards({ local_boards: 2 })} />);
    openMenu();
    fireEvent.click(screen.getByText('Upload boards from this PC'));
    expect(screen.getByText('Uploading…').closest('button')).toHaveProperty('disabled', true);
    upload.resolve(withBoards({ local_boards: 2, imported_local: true }));
    await flush();
    expect(toast()).toBe('Boards from this PC uploaded to your account.');
    expect(store.view.imported_local).toBe(true);
    expect(document.querySelector('.account-head')).toBeNull();

    fake.on('cloud_import_local', () => Promise.reject("Some boards couldn't be uploaded: Old"));
    openMenu();
    fireEvent.click(screen.getByText('Upload boards from this PC'));
    await flush();
    expect(toast()).toBe("Some boards couldn't be uploaded: Old");
    expect(document.querySelector('.account-head')).toBeNull();
  });

  it('signs out at once when everything is saved', async () => {
    fake.on('auth_logout', withBoards({ user: null }));
    render(<Harness initial={withBoards({ invite_count: 2 })} />);
    expect(screen.getByLabelText('2 invites')).toBeTruthy();
    openMenu();
    fireEvent.click(screen.getByText('Sign out'));
    await flush();
    expect(fake.sent('auth_logout')).toHaveLength(1);
  });
});
