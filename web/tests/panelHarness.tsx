// Mounts the board screen's store with the panel host, the confirm dialog and
// the toast, for tests of the panels against the fake desktop layer.
import { act, render } from '@testing-library/react';
import { useState } from 'react';
import { PanelHost } from '../src/panels/PanelHost';
import { StoreProvider, Toast, useStore, type Panel, type Store } from '../src/store';
import type { Action, Board, View } from '../src/types';
import { ConfirmHost } from '../src/ui';
import { fake, view } from './fakeHost';

export const harness = { store: null as unknown as Store };

function Probe() {
  harness.store = useStore();
  return null;
}

function Screen({ initial }: { initial: View }) {
  const [v, setV] = useState(initial);
  return (
    <StoreProvider view={v} setView={setV}>
      <Probe />
      <PanelHost />
      <ConfirmHost />
      <Toast />
    </StoreProvider>
  );
}

/**
 * Shows the panel over the board. Every dispatch answers with the view that
 * `answer` makes of the action (by default the view unchanged).
 */
export function openPanel(panel: Panel, b: Board, over: Partial<View> = {},
  answer?: (action: Action, current: View) => View) {
  let current = view({ state: { boards: [b] }, ...over });
  fake.on('tick', null);
  fake.on('dispatch', ({ action }: Record<string, unknown>) => {
    if (answer) current = answer(action as Action, current);
    return current;
  });
  const utils = render(<Screen initial={current} />);
  act(() => harness.store.setPanel(panel));
  return utils;
}

/** The actions sent with dispatch, in order. */
export const dispatched = () => fake.sent('dispatch').map((c) => c.args.action as Action);

/** The api_call requests, as [method, path, body]. */
export const apiCalls = () => fake.sent('api_call').map((c) => [c.args.method, c.args.path, c.args.body]);
