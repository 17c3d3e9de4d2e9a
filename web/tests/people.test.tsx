// The sharing, invitations and organisations panels against the fake desktop
// layer, with a scripted cloud behind `api_call`.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { WelcomeScreen } from '../src/entry';
import { Root } from '../src/Root';
import { InvitesList } from '../src/people/InvitesPanel';
import { OrganizationsPanel } from '../src/people/OrganizationsPanel';
import { SharePanel, type AccessRecord } from '../src/people/SharePanel';
import { StoreProvider, Toast, useStore, type Store } from '../src/store';
import type { Org, View } from '../src/types';
import { ConfirmHost } from '../src/ui';
import { board, deferred, fake, view } from './fakeHost';

const flush = () => act(async () => { await new Promise((r) => setTimeout(r, 0)); });
const ago = new Date(Date.now() - 2 * 3_600_000).toISOString();

type Route = (body: Record<string, unknown> | null) => unknown;
let routes: Record<string, Route>;
/** The cloud: "METHOD path" → answer; a route that throws is a rejection, a missing one "Not found". */
function cloud(r: Record<string, Route | object | null>) {
  routes = Object.fromEntries(Object.entries(r).map(([k, v]) => [k, typeof v === 'function' ? v as Route : () => v]));
  fake.on('api_call', ({ method, path, body }: Record<string, unknown>) => {
    const route = routes[`${method} ${path}`];
    if (!route) throw 'Not found';
    return route(body as Record<string, unknown> | null);
  });
}
const sent = () => fake.sent('api_call').map((c) => `${c.args.method} ${c.args.path}`);
const bodyOf = (key: string) => fake.sent('api_call').find((c) => `${c.args.method} ${c.args.path}` === key)?.args.body;

let store: Store;
function Probe() { store = useStore(); return null; }
function Panel({ initial, children }: { initial: View; children: React.ReactNode }) {
  return (
    <StoreProvider view={initial} setView={() => {}}>
      <Probe />
      {children}
      <ConfirmHost />
      <Toast />
    </StoreProvider>
  );
}
const toast = () => document.querySelector('.toast')?.textContent ?? null;
const onBoard = (over: Partial<View> = {}) => view({ state: { boards: [board({ id: 'b1', name: 'Roadmap' })] }, ...over });

beforeEach(() => {
  fake.on('tick', null);
  fake.on('cloud_refresh', null);
});

// ------------------------------------------------------------------ share

const ownRecord = (): AccessRecord => ({
  role: 'owner', scope: 'private', owner: { id: 7, name: 'Ann Lee' },
  people: [{ id: 3, name: 'Bob Ray', email: 'bob@example.com', role: 'viewer' }],
  invites: [{ id: 11, email: 'cy@example.com', role: 'editor', invited_at: ago }],
});

describe('SharePanel', () => {
  it.each([
    ['Board not found', 'This board is still syncing. Try again in a moment.'],
    ["Can't reach cloud. Check your internet connection.", "Can't reach cloud. Check your internet connection."],
  ])('a load refused with "%s" shows "%s"', async (refusal, shown) => {
    cloud({ 'GET boards/b1/access': () => { throw refusal; } });
    render(<Panel initial={onBoard()}><SharePanel /></Panel>);
    expect(screen.getByText('Loading…')).toBeTruthy();
    await flush();
    expect(document.querySelector('.form-error')!.textContent).toBe(shown);
  });

  it('shows the owner the people with their levels and pending invites, and changes them', async () => {
    cloud({
      'GET boards/b1/access': ownRecord(),
      'POST boards/b1/access': { invited: false },
      'DELETE boards/b1/access/3': null,
      'DELETE boards/b1/access/invite/11': null,
    });
    render(<Panel initial={onBoard()}><SharePanel /></Panel>);
    await flush();
    const rows = [...document.querySelectorAll('.people > li')].map((li) => li.textContent);
    expect(rows[0]).toBe('ALAnn Lee (you)Owner');
    expect(rows[2]).toMatch(/^cy@example.comInvited 2h ago · can editCancel invite$/);
    expect(screen.getByText('A private board. Only the people below can open it.')).toBeTruthy();

    fireEvent.change(screen.getByLabelText('What Bob Ray can do'), { target: { value: 'editor' } });
    await flush();
    expect(bodyOf('POST boards/b1/access')).toEqual({ email: 'bob@example.com', role: 'editor' });
    fireEvent.click(screen.getByRole('button', { name: 'Remove Bob Ray' }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel invite' }));
    await flush();
    expect(sent().filter((s) => !s.startsWith('GET'))).toEqual([
      'POST boards/b1/access', 'DELETE boards/b1/access/3', 'DELETE boards/b1/access/invite/11',
    ]);
    // every change reloads the record and the view
    expect(sent().filter((s) => s === 'GET boards/b1/access')).toHaveLength(4);
    expect(fake.sent('cloud_refresh')).toHaveLength(3);
  });

  it('a level changed from the keyboard keeps the focus on that person\'s level once the list is read again', async () => {
    let role = 'viewer';
    const people = () => [{ id: 3, name: 'Bob Ray', email: 'bob@example.com', role }];
    const answer = deferred<null>();
    cloud({
      'GET boards/b1/access': () => ({ ...ownRecord(), people: people() }),
      'POST boards/b1/access': (body) => { role = String(body!.role); return answer.promise; },
    });
    render(<Panel initial={onBoard()}><SharePanel /></Panel>);
    await flush();
    const level = screen.getByLabelText('What Bob Ray can do') as HTMLSelectElement;
    level.focus();
    fireEvent.change(level, { target: { value: 'editor' } });
    // Turned off while the change is on its way, the control loses the focus
    // to the page's body, as the web view does (jsdom keeps it, and blurs no
    // control that is off).
    expect(level.disabled).toBe(true);
    level.disabled = false;
    level.blur();
    level.disabled = true;
    expect(document.activeElement).toBe(document.body);
    answer.resolve(null);
    await flush();
    const now = screen.getByLabelText('What Bob Ray can do') as HTMLSelectElement;
    expect(now.value).toBe('editor');
    expect(now.disabled).toBe(false);
    expect(document.activeElement).toBe(now);
  });

  it.each([
    [true, 'Invite sent to dee@example.com. They\'ll see it in Tavrello (or when they sign up with that email).'],
    [false, 'Updated dee@example.com.'],
  ])('inviting by e-mail (invited: %s) says what happened and empties the field', async (invited, text) => {
    cloud({ 'GET boards/b1/access': ownRecord(), 'POST boards/b1/access': { invited } });
    render(<Panel initial={onBoard()}><SharePanel /></Panel>);
    await flush();
    const field = screen.getByPlaceholderText('Invite by email') as HTMLInputElement;
    expect(screen.getByRole('button', { name: 'Invite' }).hasAttribute('disabled')).toBe(true);
    fireEvent.change(field, { target: { value: '  dee@example.com ' } });
    fireEvent.change(screen.getByLabelText('What they can do'), { target: { value: 'viewer' } });
    fireEvent.submit(field.form!);
    await flush();
    expect(bodyOf('POST boards/b1/access')).toEqual({ email: 'dee@example.com', role: 'viewer' });
    expect(document.querySelector('.share-sent')!.textContent).toBe(text);
    expect(field.value).toBe('');
  });

  it('says below the field that an address is not one, and sends nothing', async () => {
    cloud({ 'GET boards/b1/access': ownRecord() });
    render(<Panel initial={onBoard()}><SharePanel /></Panel>);
    await flush();
    const field = screen.getByRole('textbox', { name: 'Email' });
    fireEvent.change(field, { target: { value: 'not-an-email' } });
    fireEvent.submit(field.closest('form')!);
    await flush();
    expect(field.getAttribute('aria-invalid')).toBe('true');
    expect(document.getElementById(field.getAttribute('aria-describedby')!)!.textContent).not.toBe('');
    expect(document.activeElement).toBe(field);
    expect(fake.sent('api_call').map((c) => c.args.method)).toEqual(['GET']);
  });

  it('a refused invite shows a toast and keeps the typed address', async () => {
    cloud({
      'GET boards/b1/access': ownRecord(),
      'POST boards/b1/access': () => { throw 'Only the owner can share this board.'; },
    });
    render(<Panel initial={onBoard()}><SharePanel /></Panel>);
    await flush();
    const field = screen.getByPlaceholderText('Invite by email') as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'dee@example.com' } });
    fireEvent.submit(field.form!);
    await flush();
    expect(toast()).toBe('Only the owner can share this board.');
    expect(field.value).toBe('dee@example.com');
  });

  it('someone who is not the owner sees the hint, no form, and can leave', async () => {
    cloud({
      'GET boards/b1/access': {
        role: 'editor', scope: 'org', org: { name: 'Acme' },
        people: [{ id: 7, name: 'Ann Lee', email: 'ann@example.com', role: 'editor' }],
        invites: [{ id: 12, email: 'cy@example.com', role: 'viewer', invited_at: ago }],
      },
      'DELETE boards/b1/access/7': () => { throw 'The owner cannot leave.'; },
    });
    render(<Panel initial={onBoard()}><SharePanel /></Panel>);
    act(() => store.setPanel('share'));
    await flush();
    expect(document.querySelector('.share-add')).toBeNull();
    expect(screen.queryByRole('combobox')).toBeNull();
    expect(screen.getByText('Only the owner or an org admin can invite people.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Cancel invite' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Leave this board' }));
    await flush();
    expect(screen.getByText('Leave “Roadmap”?')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Leave board' }));
    await flush();
    expect(sent()).toContain('DELETE boards/b1/access/7');
    expect(toast()).toBe('The owner cannot leave.');
    expect(store.panel).toBeNull();
  });

  it('an organisation board without others says so; no leave button for someone not listed', async () => {
    cloud({ 'GET boards/b1/access': { role: 'viewer', scope: 'org', org: { name: 'Acme' }, people: [], invites: [] } });
    render(<Panel initial={onBoard()}><SharePanel /></Panel>);
    await flush();
    expect(screen.getByText('No other members invited yet.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Leave this board' })).toBeNull();
  });
});

// ---------------------------------------------------------------- invites

const invites = [
  { id: 1, kind: 'board', org_name: 'Acme', board_name: 'Roadmap', role: 'viewer', invited_by: 'Bob', invited_at: ago },
  { id: 2, kind: 'org', org_name: 'Acme', board_name: null, role: 'admin', invited_by: null, invited_at: ago },
];

describe('InvitesList', () => {
  it('describes each invite, answers them, and calls onEmpty after the last', async () => {
    const fresh = view({ invite_count: 0 });
    fake.on('cloud_refresh', fresh);
    cloud({ 'GET invites': { invites }, 'POST invites/1/accept': null, 'POST invites/2/decline': null });
    const onView = vi.fn();
    const onEmpty = vi.fn();
    render(<InvitesList onView={onView} onEmpty={onEmpty} />);
    await flush();
    const rows = [...document.querySelectorAll('.people.invites > li')].map((li) => li.textContent);
    expect(rows[0]).toBe('RoadmapBoard in Acme · can view · from Bob · 2h agoDeclineAccept');
    expect(rows[1]).toBe('AcmeOrganization · admin · 2h agoDeclineAccept');
    const accept = within(document.querySelectorAll<HTMLElement>('.people.invites > li')[0]).getByText('Accept');
    accept.focus();
    fireEvent.click(accept);
    await flush();
    expect(onView).toHaveBeenCalledWith(fresh);
    // The invite answered went: the focus is on the same button of the one now in its place.
    expect(document.activeElement).toBe(screen.getByText('Accept'));
    expect(onEmpty).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('Decline'));
    await flush();
    expect(onEmpty).toHaveBeenCalledTimes(1);
    expect(screen.getByText(/^No invites right now/)).toBeTruthy();
  });

  it('a refused answer heads the list and the invite stays', async () => {
    cloud({ 'GET invites': { invites: invites.slice(0, 1) }, 'POST invites/1/accept': () => { throw 'Invite expired.'; } });
    render(<InvitesList onView={() => {}} />);
    await flush();
    fireEvent.click(screen.getByText('Accept'));
    await flush();
    expect(document.querySelector('.people.invites .form-error')!.textContent).toBe('Invite expired.');
    expect(screen.getByText('Roadmap')).toBeTruthy();
  });

  it('a refused load shows the refusal where the list would be', async () => {
    cloud({ 'GET invites': () => { throw 'Sign in first.'; } });
    render(<InvitesList onView={() => {}} />);
    await flush();
    expect(screen.getByText('Sign in first.')).toBeTruthy();
  });
});

describe('WelcomeScreen invitations', () => {
  it('shows the invitations while there are any, and not the board name focus', async () => {
    cloud({ 'GET invites': { invites } });
    render(<WelcomeScreen view={view({ invite_count: 2 })} setView={() => {}} />);
    await flush();
    const block = document.querySelector('.empty-invites')!;
    expect(block.textContent).toMatch(/^You've been invited.*Or start a board of your own:$/);
    expect(document.activeElement).not.toBe(screen.getByLabelText('Board name'));
  });

  it('accepting a board invite moves to the board screen with the focus on it, never the body', async () => {
    const withBoard = view({ state: { boards: [board({ id: 'b1', name: 'Crew' })] } });
    fake.on('get_view', view({ invite_count: 1 }));
    fake.on('cloud_refresh', () => (fake.sent('api_call').some((c) => c.args.path === 'invites/1/accept') ? withBoard : null));
    cloud({ 'GET invites': { invites: invites.slice(0, 1) }, 'POST invites/1/accept': null });
    render(<Root />);
    await flush();
    await flush();
    const accept = screen.getByRole('button', { name: 'Accept' });
    accept.focus();
    fireEvent.click(accept);
    await waitFor(() => expect(document.querySelector('.app')).not.toBeNull());
    await waitFor(() => expect(document.activeElement).not.toBe(document.body));
    expect(document.activeElement).toBe(document.querySelector('.board-switch'));
  });

  it('shows no block without invitations', () => {
    render(<WelcomeScreen view={view()} setView={() => {}} />);
    expect(document.querySelector('.empty-invites')).toBeNull();
    expect(fake.sent('api_call')).toHaveLength(0);
  });
});

// ------------------------------------------------------------------- orgs

const org = (over: Partial<Org>): Org => ({ id: 5, name: 'Acme', role: 'owner', member_count: 3, ...over });
const roster = {
  members: [
    { id: 7, name: 'Ann Lee', email: 'ann@example.com', role: 'owner' },
    { id: 3, name: 'Bob Ray', email: 'bob@example.com', role: 'member' },
  ],
  invites: [{ id: 21, email: 'cy@example.com', role: 'admin', invited_at: ago }],
};

describe('OrganizationsPanel', () => {
  it('a user without organisations starts on the creation form, without Cancel, and lands on the new one', async () => {
    let orgs: Org[] = [];
    cloud({ 'POST orgs': { org: { id: 9 } }, 'GET orgs/9/members': { members: [roster.members[0]], invites: [] } });
    fake.on('cloud_refresh', () => { orgs = [org({ id: 9, name: ' Zed ' })]; return null; });
    function Live() {
      return <StoreProvider view={onBoard({ orgs })} setView={() => {}}><Probe /><OrganizationsPanel /></StoreProvider>;
    }
    const { rerender } = render(<Live />);
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
    const create = screen.getByRole('button', { name: 'Create organization' });
    expect(create.hasAttribute('disabled')).toBe(true);
    fireEvent.change(screen.getByPlaceholderText('Organization name'), { target: { value: ' Zed ' } });
    fireEvent.submit(create.closest('form')!);
    await flush();
    rerender(<Live />);
    await flush();
    expect(bodyOf('POST orgs')).toEqual({ name: ' Zed ' });
    expect(screen.getByText(/^Created\. Invite the people/)).toBeTruthy();
    expect(screen.queryByText('Leave organization')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Skip for now' }));
    expect(store.panel).toBeNull();
  });

  it('an owner manages members: "member" shows as Can edit, Owner is offered, invites and deletes', async () => {
    cloud({
      'GET orgs/5/members': roster,
      'POST orgs/5/members': { invited: true },
      'DELETE orgs/5': null,
    });
    render(<Panel initial={onBoard({ orgs: [org({})] })}><OrganizationsPanel /></Panel>);
    await flush();
    const choice = screen.getByLabelText("Bob Ray's role") as HTMLSelectElement;
    expect(choice.value).toBe('editor');
    expect([...choice.options].map((o) => o.textContent)).toEqual(['Can view', 'Can edit', 'Admin', 'Owner']);
    expect(screen.queryByLabelText("Ann Lee's role")).toBeNull();
    expect(screen.getByText(/^Invited 2h ago · admin$/)).toBeTruthy();

    const field = screen.getByPlaceholderText('Invite by email');
    fireEvent.change(field, { target: { value: 'dee@example.com ' } });
    fireEvent.submit(field.closest('form')!);
    await flush();
    expect(bodyOf('POST orgs/5/members')).toEqual({ email: 'dee@example.com', role: 'editor' });
    expect(screen.getByText('Invite sent to dee@example.com.')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: /Delete organization/ }));
    await flush();
    expect(screen.getByText('Delete Acme?')).toBeTruthy();
    fireEvent.click(within(document.querySelector('.confirm-actions') as HTMLElement).getByRole('button', { name: 'Delete organization' }));
    await flush();
    expect(sent()).toContain('DELETE orgs/5');
    expect(screen.getByText('Pick an organization on the left.')).toBeTruthy();
  });

  it('an admin is not offered Owner nor Delete; a plain member sees labels only', async () => {
    cloud({ 'GET orgs/5/members': roster, 'GET orgs/6/members': roster });
    render(<Panel initial={onBoard({ orgs: [org({ role: 'admin' }), org({ id: 6, name: 'Beta', role: 'viewer' })] })}><OrganizationsPanel /></Panel>);
    await flush();
    const choice = screen.getByLabelText("Bob Ray's role") as HTMLSelectElement;
    expect([...choice.options].map((o) => o.value)).toEqual(['viewer', 'editor', 'admin']);
    expect(screen.queryByText(/Delete organization/)).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: /Beta/ }));
    await flush();
    expect(screen.getByText('You can view every Beta board. Owners and admins manage members and create boards.')).toBeTruthy();
    expect(screen.queryByRole('combobox')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Cancel invite' })).toBeNull();
    expect([...document.querySelectorAll('.people .level')].map((l) => l.textContent)).toEqual(['Owner', 'Can edit']);
  });

  it("an admin sees the owner's row as a label, with neither a role choice nor a remove button", async () => {
    const zoe = { id: 9, name: 'Zoe Kim', email: 'zoe@example.com', role: 'owner' };
    const ann = { ...roster.members[0], role: 'admin' };
    cloud({ 'GET orgs/5/members': { members: [zoe, ann, roster.members[1]], invites: [] } });
    render(<Panel initial={onBoard({ orgs: [org({ role: 'admin' })] })}><OrganizationsPanel /></Panel>);
    await flush();
    expect(screen.queryByLabelText("Zoe Kim's role")).toBeNull();
    expect(screen.queryByRole('button', { name: 'Remove Zoe Kim' })).toBeNull();
    expect([...document.querySelectorAll('.people .level')].map((l) => l.textContent)).toEqual(['Owner', 'Admin']);
    expect(screen.getByRole('button', { name: 'Remove Bob Ray' })).toBeTruthy();
  });

  it('a refused load and a refused leave show toasts; leaving clears the selection', async () => {
    cloud({
      'GET orgs/5/members': () => { throw 'Not a member.'; },
      'DELETE orgs/5/members/7': () => { throw 'The last owner cannot leave.'; },
    });
    render(<Panel initial={onBoard({ orgs: [org({})] })}><OrganizationsPanel /></Panel>);
    await flush();
    expect(toast()).toBe('Not a member.');
    fireEvent.click(screen.getByRole('button', { name: 'Leave organization' }));
    await flush();
    fireEvent.click(within(document.querySelector('.confirm-actions') as HTMLElement).getByRole('button', { name: 'Leave organization' }));
    await flush();
    expect(toast()).toBe('The last owner cannot leave.');
    expect(screen.getByText('Pick an organization on the left.')).toBeTruthy();
  });

  it('reads the roster again when the View counts members who joined or left elsewhere', async () => {
    const bob = { id: 3, name: 'Bob Ray', email: 'bob@example.com', role: 'member' };
    let members = [roster.members[0]];
    cloud({ 'GET orgs/5/members': () => ({ members, invites: [] }) });
    const at = (count: number) => <Panel initial={onBoard({ orgs: [org({ member_count: count })] })}><OrganizationsPanel /></Panel>;
    const { rerender } = render(at(1));
    await flush();
    expect(screen.queryByText('Bob Ray')).toBeNull();
    members = [roster.members[0], bob];
    rerender(at(2));
    await flush();
    expect(screen.getByText('Bob Ray')).toBeTruthy();
    expect(document.querySelector('.orgs-side .count')!.textContent).toBe('2');
    // A count the roster already matches asks for nothing.
    const asked = sent().length;
    rerender(at(2));
    await flush();
    expect(sent()).toHaveLength(asked);
  });

  it('a roster that did not load shows why instead of Loading…, and Try again loads it', async () => {
    let down = true;
    cloud({ 'GET orgs/5/members': () => { if (down) throw 'Cannot reach the server.'; return roster; } });
    render(<Panel initial={onBoard({ orgs: [org({})] })}><OrganizationsPanel /></Panel>);
    await flush();
    expect(screen.queryByText('Loading…')).toBeNull();
    expect(screen.getByRole('alert').textContent).toContain('Cannot reach the server.');
    down = false;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByLabelText("Bob Ray's role")).toBeTruthy();
  });
});
