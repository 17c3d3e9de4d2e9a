// A store over a view the page can replace, as the screens hold it; each
// render hands the store to the test.
import { useState, type ReactNode } from 'react';
import { StoreProvider, useStore, type Store } from '../src/store';
import type { View } from '../src/types';

function Probe({ onStore }: { onStore: (store: Store) => void }) {
  onStore(useStore());
  return null;
}

export function StoreHarness({ initial, onStore, children }: {
  initial: View; onStore: (store: Store) => void; children?: ReactNode;
}) {
  const [v, setV] = useState(initial);
  return <StoreProvider view={v} setView={setV}><Probe onStore={onStore} />{children}</StoreProvider>;
}
