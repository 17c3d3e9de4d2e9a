// Boot, pushed views, the refresh timer and the choice of screen.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { Root } from '../src/Root';
import type { View } from '../src/types';
import { board, deferred, fake, signedOut, view } from './fakeHost';

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const withBoard = (name = 'Roadmap') => view({ state: { boards: [board({ name })] } });

let visibility: DocumentVisibilityState = 'visible';
beforeEach(() => {
  vi.useFakeTimers();
  visibility = 'visible';
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
  fake.on('tick', null);
  fake.on('cloud_refresh', null);
});
afterEach(() => vi.useRealTimers());

describe('Root', () => {
  it('shows a push that comes before get_view, then the get_view answer', async () => {
    const first = deferred<View>();
    fake.on('get_view', () => first.promise);
    render(<Root />);
    await flush();
    act(() => fake.emit('tv-view', withBoard('Pushed')));
    expect(document.querySelector('.board-switch')?.textContent).toBe('Pushed');
    expect(screen.getByRole('heading', { level: 1, name: 'Pushed' })).toBeTruthy();
    first.resolve(withBoard('Answered'));
    await flush();
    expect(screen.getByRole('heading', { level: 1, name: 'Answered' })).toBeTruthy();
  });

  it('stays on the splash with the error when get_view fails', async () => {
    fake.on('get_view', () => Promise.reject('state lost'));
    render(<Root />);
    await flush();
    expect(screen.getByText("Tavrello couldn't start: state lost")).toBeTruthy();
  });

  it('refreshes at boot and every 8 s while visible, keeping the view on null', async () => {
    fake.on('get_view', withBoard('Mine'));
    render(<Root />);
    await flush();
    expect(fake.sent('cloud_refresh')).toHaveLength(1);
    visibility = 'hidden';
    await act(() => vi.advanceTimersByTimeAsync(8000));
    expect(fake.sent('cloud_refresh')).toHaveLength(1);
    visibility = 'visible';
    await act(() => vi.advanceTimersByTimeAsync(8000));
    expect(fake.sent('cloud_refresh')).toHaveLength(2);
    expect(screen.getByRole('heading', { level: 1, name: 'Mine' })).toBeTruthy();
    fake.on('cloud_refresh', withBoard('Fresh'));
    await act(() => vi.advanceTimersByTimeAsync(8000));
    expect(screen.getByRole('heading', { level: 1, name: 'Fresh' })).toBeTruthy();
  });

  it('goes back to sign-in on a signed-out push and stops the timers', async () => {
    fake.on('get_view', withBoard());
    render(<Root />);
    await flush();
    act(() => fake.emit('tv-view', signedOut()));
    expect(screen.getByRole('tab', { name: 'Sign in' })).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
    const refreshes = fake.sent('cloud_refresh').length;
    const ticks = fake.sent('tick').length;
    await act(() => vi.advanceTimersByTimeAsync(120_000));
    expect(fake.sent('cloud_refresh')).toHaveLength(refreshes);
    expect(fake.sent('tick')).toHaveLength(ticks);
  });

  it('shows why on the sign-in form when the service ended the session', async () => {
    fake.on('get_view', withBoard());
    render(<Root />);
    await flush();
    const reason = 'You were signed out. Sign in again.';
    act(() => fake.emit('tv-view', view({ user: null, sync: { state: 'error', message: reason } })));
    expect(screen.getByRole('alert').textContent).toBe(reason);
    // A new attempt drops it.
    act(() => { screen.getByRole('tab', { name: 'Create account' }).click(); });
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('offers the upload over the welcome screen while boards wait', async () => {
    fake.on('get_view', view({ local_boards: 1 }));
    render(<Root />);
    await flush();
    expect(screen.getByText('Welcome, Ann')).toBeTruthy();
    expect(screen.getByRole('dialog').textContent).toContain('This PC has 1 board from before you signed in. Upload it to your account so it syncs');
    expect(screen.getByRole('button', { name: 'Upload 1 board' })).toBeTruthy();
  });

  it('ends the subscription when it goes away', async () => {
    fake.on('get_view', signedOut());
    const { unmount } = render(<Root />);
    await flush();
    expect(fake.listeners.get('tv-view')?.size).toBe(1);
    unmount();
    expect(fake.listeners.get('tv-view')?.size).toBe(0);
  });
});
