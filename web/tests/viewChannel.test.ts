// The page's side of the view channel: Views rebuilt from messages that carry
// only what changed equal, as JSON, the View the backend built, and what did
// not change keeps its object identity.
import { describe, expect, it, vi } from 'vitest';
import {
  applyViewMessage, dispatchAction, getView, isPartial, isPending, loadRest, onViewEvent, tick, viewComplete, type BoardHead, type ViewMessage,
} from '../src/bridge';
import { VIEW_MEMBERS, type Board, type View } from '../src/types';
import { board, card, deferred, fake, view } from './fakeHost';

const cards = (prefix: string, n: number) =>
  Array.from({ length: n }, (_, i) => card({ id: `${prefix}${i}`, number: i + 1, title: `Card ${i}` }));
const b1 = board({ id: 'b1', name: 'One', cards: cards('a', 5) });
const b2 = board({ id: 'b2', name: 'Two', cards: cards('b', 3) });
const meta = (b: Board, version = 1) => ({
  id: b.id, scope: 'private', org_id: null, org_name: null, owner_name: 'Ann', role: 'owner',
  version, updated_at: '', updated_by_name: null,
});
const start = view({ state: { boards: [b1, b2] }, meta: { b1: meta(b1), b2: meta(b2) } });

const first: ViewMessage = {
  seq: 1, base: 0,
  boards: [{ id: 'b1', rev: 11, board: b1 }, { id: 'b2', rev: 12, board: b2 }],
  user: start.user, meta: start.meta, orgs: [], sync: start.sync, set_aside: [], local_boards: 0, imported_local: false,
  invite_count: 0, notification_count: 0,
};

/** Answers get_view with `first` and dispatch with each of `answers` in turn. */
async function boot(...answers: ViewMessage[]) {
  fake.on('get_view', first);
  fake.on('dispatch', () => answers.shift());
  const held = await getView();
  expect(JSON.stringify(held)).toBe(JSON.stringify(start));
  return held;
}

const edit = () => dispatchAction('b1', { type: 'toggle_complete', cardId: 'a1' } as never);

describe('the view channel', () => {
  it('rebuilds one changed card and keeps every other board and card', async () => {
    const moved = { ...b1.cards[3], list_id: 'l2', title: 'Moved' };
    const held = await boot({
      seq: 2, base: 1,
      boards: [{ id: 'b1', rev: 21, from: 11, cards: [[0, 1], moved, [1, 2], [4, 1]] }, ['b2', 12]],
      sync: { state: 'saving', message: null },
    });
    const next = await edit();
    const expected = view({
      state: { boards: [{ ...b1, cards: [b1.cards[0], moved, b1.cards[1], b1.cards[2], b1.cards[4]] }, b2] },
      meta: start.meta, sync: { state: 'saving', message: null },
    });
    expect(JSON.stringify(next)).toBe(JSON.stringify(expected));
    expect(fake.whole).toEqual([true, false]);
    const [one, two] = next.state.boards;
    expect(two).toBe(held.state.boards[1]);
    expect(one.cards[0]).toBe(held.state.boards[0].cards[0]);
    expect(one.cards[4]).toBe(held.state.boards[0].cards[4]);
    expect(one.lists).toBe(held.state.boards[0].lists);
    expect(next.meta).toBe(held.meta);
  });

  it('applies changed members of a board, keeping its lists that did not change', async () => {
    const lists = [...b2.lists, { id: 'l9', name: 'Later', archived: false, color: null, sort: null }];
    const held = await boot({
      seq: 2, base: 1,
      boards: [['b1', 11], { id: 'b2', rev: 22, from: 12, set: { name: 'Renamed', lists } }],
    });
    const next = await edit();
    const renamed = { ...b2, name: 'Renamed', lists };
    expect(JSON.stringify(next)).toBe(JSON.stringify(view({
      state: { boards: [b1, renamed] }, meta: { b1: meta(b1), b2: meta(b2) },
    })));
    expect(next.state.boards[1].lists[0]).toBe(held.state.boards[1].lists[0]);
    expect(next.state.boards[1].cards).toBe(held.state.boards[1].cards);
    expect(next.meta.b1).toBe(held.meta.b1);
  });

  it('follows the board list: a new board whole, a deleted one gone, a new order', async () => {
    const b3 = board({ id: 'b3', name: 'Three' });
    await boot(
      { seq: 2, base: 1, boards: [['b2', 12], { id: 'b3', rev: 23, board: b3 }, ['b1', 11]] },
      { seq: 3, base: 2, boards: [['b3', 23]], meta: { b3: meta(b3) } },
    );
    const added = await edit();
    expect(added.state.boards.map((b) => b.id)).toEqual(['b2', 'b3', 'b1']);
    const removed = await edit();
    expect(JSON.stringify(removed)).toBe(JSON.stringify(view({ state: { boards: [b3] }, meta: { b3: meta(b3) } })));
    expect(removed.state.boards[0]).toBe(added.state.boards[1]);
  });

  it('takes a push that changes only the sync status, and a sign-out', async () => {
    const held = await boot();
    const views: View[] = [];
    await onViewEvent((v) => views.push(v));
    fake.emit('tv-view', { seq: 2, base: 1, sync: { state: 'synced', message: null }, invite_count: 3 });
    fake.emit('tv-view', { seq: 3, base: 2 });
    expect(views[0].state).toBe(held.state);
    expect(views[0].invite_count).toBe(3);
    expect(JSON.stringify(views[1])).toBe(JSON.stringify(views[0]));

    fake.emit('tv-view', { seq: 4, base: 3, boards: [], user: null, meta: {}, invite_count: 0 });
    expect(JSON.stringify(views[2])).toBe(JSON.stringify(view({ user: null, state: { boards: [] } })));
  });

  it('asks for the whole View when a message does not follow the one it holds', async () => {
    await boot();
    const whole = deferred<ViewMessage>();
    fake.on('get_view', () => whole.promise);
    fake.on('tick', { seq: 5, base: 4, invite_count: 1 });  // 2 to 4 never came
    const answer = tick();
    await Promise.resolve();
    const again = { ...first, seq: 6, base: 0, boards: [{ id: 'b1', rev: 11, board: b1 }], invite_count: 1 };
    whole.resolve(again as ViewMessage);
    const view1 = await answer;
    expect(fake.sent('get_view')).toHaveLength(2);
    expect(fake.whole[fake.whole.length - 1]).toBe(true);
    expect(view1?.state.boards).toEqual([b1]);
    expect(view1?.invite_count).toBe(1);

    // The message after the whole one applies again.
    fake.on('tick', { seq: 7, base: 6, boards: [['b1', 11], { id: 'b2', rev: 12, board: b2 }] });
    const view2 = await tick();
    expect(view2?.state.boards[0]).toBe(view1?.state.boards[0]);
  });

  it('refuses a revision it does not hold and a card range outside the board', async () => {
    for (const wrong of [
      { seq: 2, base: 1, boards: [['b1', 99]] },
      { seq: 2, base: 1, boards: [{ id: 'b1', rev: 21, from: 11, cards: [[3, 5]] }] },
    ] as ViewMessage[]) {
      await boot(wrong);
      fake.on('get_view', { ...first, seq: 3 });
      const next = await edit();
      expect(JSON.stringify(next)).toBe(JSON.stringify(start));
      expect(fake.whole[fake.whole.length - 1]).toBe(true);
    }
  });

  it('passes a whole View through as it comes', async () => {
    fake.on('tick', start);
    expect(await tick()).toBe(start);
    fake.on('tick', null);
    expect(await tick()).toBeNull();
  });

  describe('a first View led by the shown board', () => {
    const head = ({ cards: _cards, ...rest }: Board): BoardHead => rest;
    // The shown board with an activity log on each card, and as it comes first: light.
    const logged = { ...b2, cards: b2.cards.map((c) => ({ ...c, activity: [{ id: `x${c.id}`, text: 'Created', at: '', automated: false }] })) };
    const light = { ...logged, cards: logged.cards.map((c) => ({ ...c, activity: [] })) };
    const lead: ViewMessage = {
      ...first, boards: [{ id: 'b1', rev: 11, head: head(b1) }, { id: 'b2', rev: 12, light }],
    };

    it('holds the other boards as heads and the shown one light until the rest comes', async () => {
      const rest = deferred<ViewMessage>();
      const gets = [lead, rest.promise];
      fake.on('get_view', () => gets.shift());
      fake.on('dispatch', {
        seq: 2, base: 1, sync: { state: 'saving', message: null },
        boards: [{ id: 'b1', rev: 11, head: head(b1) }, ['b2', 12]],
      });
      const views: View[] = [];
      await onViewEvent((v) => views.push(v));

      const shown = await getView('b2');
      expect(fake.uses[0]).toEqual({ lead: 'b2' });
      const [stub, held] = shown.state.boards;
      expect(isPending(stub)).toBe(true);
      expect(stub).toMatchObject({ id: 'b1', name: 'One', lists: b1.lists, cards: [] });
      expect(held).toEqual(light);
      expect(isPending(held)).toBe(false);  // shown as it is
      expect(isPartial(held)).toBe(true);   // but not yet whole

      const answer = await dispatchAction('b2', { type: 'toggle_complete', cardId: 'b0' } as never);
      expect(answer.state.boards[0]).toBe(stub);  // an unchanged head keeps its stand-in
      expect(answer.state.boards[1]).toBe(held);  // and the light board, still light
      expect(isPartial(answer.state.boards[1])).toBe(true);

      loadRest();
      loadRest();  // once on its way, not asked again
      expect(fake.uses.filter((u) => u === 'rest')).toHaveLength(1);
      rest.resolve({ seq: 3, base: 2, boards: [{ id: 'b1', rev: 11, board: b1 }, { id: 'b2', rev: 12, board: logged }] });
      await vi.waitFor(() => expect(views).toHaveLength(1));
      const whole = views[0];
      expect(await viewComplete()).toBe(whole);
      const expected = view({
        state: { boards: [b1, logged] }, meta: start.meta, sync: { state: 'saving', message: null },
      });
      expect(JSON.stringify(whole)).toBe(JSON.stringify(expected));
      expect(whole.state.boards.some(isPartial)).toBe(false);
      expect(fake.sent('get_view')).toHaveLength(2);
    });

    it('refuses a change made on the light board and asks for the whole View', async () => {
      const gets: ViewMessage[] = [lead, { ...first, seq: 3, boards: [{ id: 'b1', rev: 11, board: b1 }, { id: 'b2', rev: 12, board: logged }] }];
      fake.on('get_view', () => gets.shift());
      fake.on('tick', { seq: 2, base: 1, boards: [{ id: 'b1', rev: 11, head: head(b1) }, { id: 'b2', rev: 22, from: 12, cards: [[0, 3]] }] });
      await getView('b2');
      const next = await tick();
      expect(fake.whole[fake.whole.length - 1]).toBe(true);
      expect(next?.state.boards[1]).toEqual(logged);
      expect(isPartial(next!.state.boards[1])).toBe(false);
    });

    it('takes the rest in parts, asking for the next part by itself', async () => {
      const b3 = board({ id: 'b3', name: 'Three', cards: cards('c', 2) });
      const three = { ...start, state: { boards: [b1, logged, b3] } };
      const gets: ViewMessage[] = [
        { ...lead, boards: [...lead.boards!, { id: 'b3', rev: 13, head: head(b3) }] },
        { seq: 2, base: 1, boards: [{ id: 'b1', rev: 11, board: b1 }, { id: 'b2', rev: 12, board: logged }, { id: 'b3', rev: 13, head: head(b3) }] },
        { seq: 3, base: 2, boards: [['b1', 11], ['b2', 12], { id: 'b3', rev: 13, board: b3 }] },
      ];
      fake.on('get_view', () => gets.shift());
      const views: View[] = [];
      await onViewEvent((v) => views.push(v));
      await getView('b2');
      loadRest();
      await vi.waitFor(() => expect(views).toHaveLength(2));
      expect(isPending(views[0].state.boards[2])).toBe(true);
      expect(JSON.stringify(views[1])).toBe(JSON.stringify(three));
      expect(fake.uses).toEqual([{ lead: 'b2' }, 'rest', 'rest']);
    });

    it('asks for nothing more when the first View holds every board', async () => {
      fake.on('get_view', { ...first, boards: [{ id: 'b1', rev: 11, board: b1 }] });
      const shown = await getView('gone');
      expect(shown.state.boards).toEqual([b1]);
      expect(await viewComplete()).toBe(shown);
      loadRest();
      expect(fake.uses).toEqual([{ lead: 'gone' }]);
    });
  });
});

describe('the View members', () => {
  // Every member but the boards with a value of its own; `k` makes another.
  const members = (k: number): Omit<View, 'state'> => ({
    user: { id: k, email: `u${k}@example.com`, name: `User ${k}`, is_admin: k % 2 === 1 },
    meta: { [`b${k}`]: { ...meta(b1, 40 + k), id: `b${k}` } },
    orgs: [{ id: 300 + k, name: `Org ${k}`, role: 'admin', member_count: 5 + k }],
    sync: { state: k % 2 === 1 ? 'offline' : 'error', message: `Message ${k}` },
    set_aside: [{ path: `/d/set-aside-${k}`, kind: 'cloud_cache', unsent: 'some' }],
    local_boards: 10 + k,
    imported_local: k % 2 === 1,
    invite_count: 20 + k,
    notification_count: 30 + k,
  });

  it('rebuilds every member in the declared order, each from the message that carries it', () => {
    const one = applyViewMessage(null, { seq: 1, base: 0, boards: [{ id: 'b1', rev: 1, board: b1 }], ...members(1) });
    expect(one).not.toBeNull();
    expect(Object.keys(one!.view)).toEqual([...VIEW_MEMBERS]);
    expect(one!.view).toEqual({ ...members(1), state: { boards: [b1] } });

    const two = applyViewMessage(one, { seq: 2, base: 1, ...members(2) });
    expect(Object.keys(two!.view)).toEqual([...VIEW_MEMBERS]);
    expect(two!.view).toEqual({ ...members(2), state: { boards: [b1] } });
    expect(two!.view.state).toBe(one!.view.state);

    // A change that carries one member keeps every other one as held.
    const three = applyViewMessage(two, { seq: 3, base: 2, notification_count: 99 });
    for (const key of VIEW_MEMBERS) {
      if (key === 'notification_count') expect(three!.view[key]).toBe(99);
      else expect(three!.view[key]).toBe(two!.view[key]);
    }
    // A message that stands alone must carry every member.
    const { sync: _left, ...withoutSync } = members(1);
    expect(applyViewMessage(null, { seq: 1, base: 0, boards: [], ...withoutSync })).toBeNull();
  });
});
