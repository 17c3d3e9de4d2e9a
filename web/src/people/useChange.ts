// One change of the people panels at a time: busy while it runs, then the
// panel's own record and the view are read again; a refusal becomes a toast.
import { useCallback, useState } from 'react';
import { errorText } from '../bridge';
import { useStore } from '../store';

export function useChange(reload: () => Promise<void>) {
  const { refresh, notify } = useStore();
  const [busy, setBusy] = useState(false);

  /** Runs one change; null when it was refused. */
  const change = useCallback(async <T,>(request: () => Promise<T>): Promise<{ reply: T } | null> => {
    setBusy(true);
    try {
      const reply = await request();
      await reload();
      await refresh();
      return { reply };
    } catch (e) {
      notify(errorText(e));
      return null;
    } finally {
      setBusy(false);
    }
  }, [reload, refresh, notify]);

  return { busy, setBusy, change };
}
