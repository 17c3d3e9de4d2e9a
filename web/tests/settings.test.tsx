// Board settings against the fake desktop layer: tags, types, the board's
// owner, background and deletion, and the archive.
import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import * as image from '../src/panels/backgroundImage';
import { openSettingsTab } from '../src/panels/settingsTabs';
import type { Action, Board, BoardMeta, View } from '../src/types';
import { board, card, deferred, fake } from './fakeHost';
import { apiCalls, dispatched, harness, openPanel } from './panelHarness';

vi.mock('../src/panels/backgroundImage', async (original) => ({
  ...(await original<typeof import('../src/panels/backgroundImage')>()),
  encodeBackgroundImage: vi.fn(),
}));

const IMAGE = 'https://cloud.example/media/bg/0123456789abcdef0123456789abcdef.jpg';

function meta(over: Partial<BoardMeta> = {}): Record<string, BoardMeta> {
  return {
    b1: {
      id: 'b1', scope: 'private', org_id: null, org_name: null, owner_name: 'Ann Lee', role: 'owner',
      version: 1, updated_at: '2026-01-01T00:00:00Z', updated_by_name: null, ...over,
    },
  };
}

const tab = (name: string) => fireEvent.click(within(document.querySelector('.settings-nav')!).getByText(name));

async function answerConfirm(label: string) {
  const dialog = await screen.findByRole('alertdialog');
  const text = dialog.textContent;
  await act(async () => { fireEvent.click(within(dialog).getByRole('button', { name: label })); });
  return text;
}

describe('tags and types', () => {
  it('counts cards and automations and asks before deleting a tag', async () => {
    openPanel('settings', board({
      tags: [{ id: 't1', name: 'urgent', color: '#ef5b5b' }, { id: 't2', name: 'idle', color: 'red;x' }],
      cards: [card({ tag_ids: ['t1'], archived: true })],
      rules: [{ id: 'r', name: 'R', enabled: true, trigger: { type: 'tag_added', tag_id: 't1' }, conditions: [],
        actions: [], run_count: 0, last_run: null }],
    }));
    const rows = [...document.querySelectorAll('.entity-row')] as HTMLElement[];
    expect(rows.map((r) => r.querySelector('.muted')!.textContent)).toEqual(['1 card · in automation', '0 cards']);
    expect((rows[1].querySelector('.tag') as HTMLElement).style.background).toBe('rgb(139, 149, 167)');
    fireEvent.click(within(rows[1]).getByRole('button', { name: 'Delete tag' }));
    expect(await answerConfirm('Delete tag')).toContain('It will be removed from 0 card(s).');
    expect(dispatched()).toEqual([{ type: 'delete_tag', tag_id: 't2' }]);
  });

  it('adds a tag with Enter and empties only the name once sent', async () => {
    openPanel('settings', board());
    const name = screen.getByPlaceholderText('New tag name') as HTMLInputElement;
    fireEvent.change(name, { target: { value: ' bug ' } });
    await act(async () => { fireEvent.keyDown(name, { key: 'Enter' }); });
    expect(dispatched()).toEqual([{ type: 'add_tag', name: ' bug ', color: '#5b9dff' }]);
    expect(name.value).toBe('');
  });

  it('adds a type as typed and renames one, keeping its other members', async () => {
    openPanel('settings', board({ kinds: [{ id: 'k1', label: 'Add', section: 'Added', color: '#3ecf8e' }] }));
    tab('Types');
    fireEvent.change(screen.getByPlaceholderText('Remove'), { target: { value: '[Fix]' } });
    await act(async () => { fireEvent.click(screen.getByRole('button', { name: 'Add' })); });
    const heading = screen.getByDisplayValue('Added');
    fireEvent.focus(heading);
    fireEvent.change(heading, { target: { value: 'New things' } });
    await act(async () => { fireEvent.blur(heading); });
    expect(dispatched()).toEqual([
      { type: 'add_kind', label: '[Fix]', section: '', color: '#a78bfa' },
      { type: 'update_kind', kind_id: 'k1', label: 'Add', section: 'New things', color: '#3ecf8e' },
    ]);
    expect((screen.getByPlaceholderText('Remove') as HTMLInputElement).value).toBe('');
  });

  it('starts on the tab asked for once, then on Tags again', () => {
    openPanel('settings', board());
    act(() => harness.store.setPanel(null));
    act(() => openSettingsTab('kinds', harness.store.setPanel));
    expect(screen.getByText('No types yet. Add one above.')).toBeTruthy();
    act(() => harness.store.setPanel(null));
    act(() => harness.store.setPanel('settings'));
    expect(screen.getByPlaceholderText('New tag name')).toBeTruthy();
  });
});

describe('board tab', () => {
  it('without meta: no owner field, deletion allowed, uploads refused with the waiting message', async () => {
    openPanel('settings', board());
    tab('Board');
    expect(screen.queryByText('Belongs to')).toBeNull();
    const del = screen.getByRole('button', { name: 'Delete board' }) as HTMLButtonElement;
    expect(del.disabled).toBe(false);
    fireEvent.change(screen.getByLabelText('Background image'), { target: { files: [new File(['x'], 'a.png')] } });
    expect(harness.store.toast).toBe('Wait for this board to finish syncing, then try again.');
    expect(apiCalls()).toEqual([]);
    fireEvent.click(del);
    await answerConfirm('Delete board');
    expect([dispatched(), harness.store.panel]).toEqual([[{ type: 'delete_board' }], null]);
  });

  it.each([
    ['an org board the user only edits', meta({ scope: 'org', org_id: 4, org_name: 'Acme', role: 'editor' }),
      [{ id: 4, name: 'Acme', role: 'editor', member_count: 3 }], 'Acme', true],
    ['a private board of someone else', meta({ role: 'editor', owner_name: null }), [],
      'Private · owned by someone else', true],
  ])('%s shows its owner as text', (_name, m, orgs, text, deleteDisabled) => {
    openPanel('settings', board(), { meta: m, orgs });
    tab('Board');
    const field = screen.getByText('Belongs to').parentElement!;
    expect([field.querySelector('select'), field.querySelector('p')!.textContent]).toEqual([null, text]);
    const del = screen.getByRole('button', { name: 'Delete board' }) as HTMLButtonElement;
    expect([del.disabled, del.title]).toEqual([deleteDisabled, "Only the board's owner can delete it"]);
  });

  it('moves a private board into an organisation after the dry run', async () => {
    fake.on('api_call', ({ body }: Record<string, unknown>) =>
      ((body as { dry_run?: boolean }).dry_run ? { losing: ['Bo', 'Cy'] } : { board: {}, losing: ['Bo', 'Cy'] }));
    fake.on('cloud_refresh', null);
    openPanel('settings', board(), { meta: meta(), orgs: [{ id: 4, name: 'Acme', role: 'admin', member_count: 3 }] });
    tab('Board');
    const menu = screen.getByLabelText('Belongs to') as HTMLSelectElement;
    expect([...menu.options].map((o) => o.text)).toEqual(['Private (just you)', 'Acme']);
    fireEvent.change(menu, { target: { value: '4' } });
    const ask = await screen.findByRole('alertdialog', { name: 'Move “Board” to Acme?' });
    expect(ask.textContent).toContain(
      'Everyone in Acme will be able to open it at their organization level. Bo, Cy aren\'t members and will lose access.');
    await act(async () => { fireEvent.click(within(ask).getByRole('button', { name: 'Move board' })); });
    await waitFor(() => expect(harness.store.toast).toBe('“Board” now belongs to Acme.'));
    expect(apiCalls()).toEqual([
      ['PATCH', 'boards/b1/owner', { org_id: 4, dry_run: true }],
      ['PATCH', 'boards/b1/owner', { org_id: 4 }],
    ]);
    expect(fake.sent('cloud_refresh')).toHaveLength(1);
  });

  it('does nothing more when the move is declined, and shows a failing dry run', async () => {
    let fail = false;
    fake.on('api_call', () => (fail ? Promise.reject('Not allowed.') : { losing: [] }));
    openPanel('settings', board(), { meta: meta({ scope: 'org', org_id: 4, org_name: 'Acme' }),
      orgs: [{ id: 4, name: 'Acme', role: 'owner', member_count: 3 }] });
    tab('Board');
    const menu = screen.getByLabelText('Belongs to') as HTMLSelectElement;
    expect(menu.options[0].text).toBe('Private (moves to you)');
    fireEvent.change(menu, { target: { value: '' } });
    expect(await answerConfirm('Cancel')).toContain('It will become your private board.');
    expect([apiCalls().length, menu.value, menu.disabled]).toEqual([1, '4', false]);
    fail = true;
    fireEvent.change(menu, { target: { value: '' } });
    await waitFor(() => expect(harness.store.toast).toBe('Not allowed.'));
    expect(menu.disabled).toBe(false);
  });
});

describe('background', () => {
  const withBg = (bg: Board['background']) => board({ background: bg });
  const setBg = (a: Action, v: View): View => (a.type === 'set_board_background'
    ? { ...v, state: { boards: [{ ...v.state.boards[0], background: a.background }] } } : v);

  it.each([
    ['Plain', null],
    ['Dusk', { kind: 'preset', value: 'dusk' }],
  ])('leaving an image for %s deletes the stored image first', async (button, want) => {
    fake.on('api_call', {});
    openPanel('settings', withBg({ kind: 'image', value: IMAGE }), { meta: meta() });
    tab('Board');
    await act(async () => { fireEvent.click(screen.getByTitle(button)); });
    expect(apiCalls()).toEqual([['DELETE', 'boards/b1/background', null]]);
    expect(dispatched()).toEqual([{ type: 'set_board_background', background: want }]);
  });

  it('sends a custom colour without deleting anything when no image was shown', async () => {
    openPanel('settings', withBg({ kind: 'preset', value: 'dusk' }), { meta: meta() });
    tab('Board');
    expect((screen.getByLabelText('Custom background color') as HTMLInputElement).value).toBe('#2a3446');
    await act(async () => {
      fireEvent.change(screen.getByLabelText('Custom background color'), { target: { value: '#112233' } });
    });
    expect([apiCalls(), dispatched()])
      .toEqual([[], [{ type: 'set_board_background', background: { kind: 'color', value: '#112233' } }]]);
  });

  it('uploads a chosen image and replaces an image without a DELETE', async () => {
    const encoded = deferred<string>();
    vi.mocked(image.encodeBackgroundImage).mockReturnValue(encoded.promise);
    const next = IMAGE.replace('0123', 'ffff');
    fake.on('api_call', { url: next });
    openPanel('settings', withBg({ kind: 'image', value: IMAGE }), { meta: meta() }, setBg);
    tab('Board');
    const picker = screen.getByTitle('Upload an image') as HTMLButtonElement;
    expect(picker.textContent).toBe(' Replace');
    expect(picker.style.background).toContain(IMAGE);
    const input = screen.getByLabelText('Background image') as HTMLInputElement;
    fireEvent.change(input, { target: { files: [new File(['x'], 'a.png')] } });
    expect([picker.textContent, picker.disabled]).toEqual(['Uploading…', true]);
    await act(async () => { encoded.resolve('QUJD'); });
    await waitFor(() => expect(picker.textContent).toBe(' Replace'));
    expect(apiCalls()).toEqual([['POST', 'boards/b1/background', { image: 'QUJD' }]]);
    expect(dispatched()).toEqual([{ type: 'set_board_background', background: { kind: 'image', value: next } }]);
  });

  it('shows an image that cannot be read and uploads nothing', async () => {
    vi.mocked(image.encodeBackgroundImage).mockRejectedValue(new Error("Couldn't read that image."));
    openPanel('settings', board(), { meta: meta() });
    tab('Board');
    await act(async () => {
      fireEvent.change(screen.getByLabelText('Background image'), { target: { files: [new File(['x'], 'a.txt')] } });
    });
    expect([harness.store.toast, apiCalls(), dispatched()]).toEqual(["Couldn't read that image.", [], []]);
    expect(screen.getByTitle('Upload an image').textContent).toBe(' Image');
  });

  it('does not paint an image address from another origin', () => {
    openPanel('settings', withBg({ kind: 'image', value: 'https://evil.example/media/bg/0123456789abcdef0123456789abcdef.jpg' }),
      { meta: meta() });
    tab('Board');
    expect((screen.getByTitle('Upload an image') as HTMLElement).style.background).toBe('');
  });
});

describe('archive tab', () => {
  it('lists archived lists and own-archived cards, restores and deletes after asking', async () => {
    openPanel('settings', board({
      key: 'TV',
      lists: [
        { id: 'l1', name: 'To do', archived: false, color: null, sort: null },
        { id: 'l2', name: 'Old', archived: true, color: null, sort: null },
      ],
      cards: [
        card({ id: 'c1', number: 4, title: 'Stale', archived: true }),
        card({ id: 'c2', number: 5, list_id: 'l2', title: 'Only in an archived list' }),
      ],
    }));
    tab('Archive');
    expect(screen.queryByText('Only in an archived list')).toBeNull();
    const cardRow = screen.getByText('Stale').parentElement!;
    expect(cardRow.querySelector('.card-key')!.textContent).toBe('TV-4');
    const listRow = screen.getByText('Old').parentElement!;
    await act(async () => { fireEvent.click(within(listRow).getByRole('button', { name: 'Restore' })); });
    fireEvent.click(within(cardRow).getByRole('button', { name: 'Delete' }));
    expect(await answerConfirm('Delete card')).toContain('“Stale” will be permanently deleted.');
    expect(dispatched()).toEqual([{ type: 'restore_list', list_id: 'l2' }, { type: 'delete_card', card_id: 'c1' }]);
  });
});
