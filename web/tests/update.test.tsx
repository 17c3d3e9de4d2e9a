// The update bar against the fake desktop layer, with fake timers: when it
// checks, what each phase shows, "Later", and failures.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { CHECK_EVERY_MS, FIRST_CHECK_MS, UpdateBar } from '../src/update/UpdateBar';
import { deferred, fake, host } from './fakeHost';

type Found = { version: string; body: string } | null;
type OnEvent = Parameters<typeof host.updater.downloadAndInstall>[0];

let offered: Found | Error = null;
let onEvent: OnEvent = () => {};
let install = deferred<null>();
const check = vi.fn(() => (offered instanceof Error ? Promise.reject(offered) : Promise.resolve(offered)));
const restart = vi.fn(() => new Promise<never>(() => {}));

beforeEach(() => {
  vi.useFakeTimers();
  offered = null;
  install = deferred<null>();
  check.mockClear();
  restart.mockClear();
  vi.spyOn(host.updater, 'check').mockImplementation(check);
  vi.spyOn(host.updater, 'downloadAndInstall').mockImplementation((handler) => {
    onEvent = handler;
    return install.promise;
  });
  vi.spyOn(host.process, 'restart').mockImplementation(restart);
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const bar = () => document.querySelector('.update-bar');
const barText = () => bar()?.textContent ?? null;
const emit = (event: string, data?: Record<string, number | null>) => act(() => onEvent({ event, data }));

async function shown(found: Found, floating = false) {
  offered = found;
  const view = render(<UpdateBar floating={floating} />);
  await wait(FIRST_CHECK_MS);
  return view;
}

describe('UpdateBar checks', () => {
  it('4 s after mounting and every 6 hours, until it is unmounted', async () => {
    const { unmount } = render(<UpdateBar />);
    await wait(FIRST_CHECK_MS - 1);
    expect(check).not.toHaveBeenCalled();
    await wait(1);
    expect(check).toHaveBeenCalledTimes(1);
    expect(bar()).toBeNull(); // nothing found: no bar at all
    await wait(CHECK_EVERY_MS - FIRST_CHECK_MS);
    expect(check).toHaveBeenCalledTimes(2);
    unmount();
    await wait(CHECK_EVERY_MS * 2);
    expect(check).toHaveBeenCalledTimes(2);
  });

  it('keeps quiet when a check fails, and keeps what an earlier check found', async () => {
    await shown({ version: '0.2.2', body: '' });
    offered = new Error('offline');
    await wait(CHECK_EVERY_MS);
    expect(barText()).toContain('0.2.2');
    expect(document.querySelector('.update-err')).toBeNull();
  });

  it('"Later" hides that version; a newer one shows the bar again', async () => {
    await shown({ version: '0.2.2', body: '' });
    expect(barText()).toBe(
      'Tavrello 0.2.2 is ready to install. Your boards are saved; it takes a few seconds.Update now');
    expect(bar()!.getAttribute('role')).toBe('status');
    expect(screen.queryByText("What's new")).toBeNull(); // no notes: no link
    const later = screen.getByRole('button', { name: 'Later' });
    expect(later.getAttribute('title')).toBe('Later');
    fireEvent.click(later);
    expect(bar()).toBeNull();
    await wait(CHECK_EVERY_MS); // the same version again stays hidden
    expect(bar()).toBeNull();
    offered = { version: '0.2.3', body: '' };
    await wait(CHECK_EVERY_MS);
    expect(barText()).toContain('Tavrello 0.2.3 is ready');
  });

  it('floats on the entry screens', async () => {
    await shown({ version: '0.2.2', body: '' }, true);
    expect(bar()!.className).toBe('update-bar floating');
  });
});

describe('UpdateBar installs', () => {
  it('shows the download percentage, then installs and restarts', async () => {
    await shown({ version: '0.2.2', body: '' });
    fireEvent.click(screen.getByText('Update now'));
    expect(barText()).toBe('Downloading Tavrello 0.2.2…');
    expect(document.querySelector('.update-progress')).toBeNull();
    expect(screen.queryByRole('button')).toBeNull(); // no buttons while busy

    emit('Started', { content_length: 1000 });
    emit('Progress', { chunk_length: 254 });
    expect(barText()).toBe('Downloading Tavrello 0.2.2… 25%');
    const inner = document.querySelector<HTMLElement>('.update-progress > div')!;
    expect(inner.style.width).toBe('25%');
    emit('Progress', { chunk_length: 900 }); // more than announced: at most 100
    expect(barText()).toBe('Downloading Tavrello 0.2.2… 100%');

    emit('Finished');
    expect(barText()).toBe('Installing Tavrello 0.2.2. Tavrello will restart in a moment.');
    expect(restart).not.toHaveBeenCalled();
    await act(async () => install.resolve(null));
    expect(restart).toHaveBeenCalledTimes(1);
  });

  it('shows no percentage when the size is not known', async () => {
    await shown({ version: '0.2.2', body: '' });
    fireEvent.click(screen.getByText('Update now'));
    emit('Started', { content_length: null });
    emit('Progress', { chunk_length: 500 });
    expect(barText()).toBe('Downloading Tavrello 0.2.2…');
    expect(document.querySelector('.update-progress')).toBeNull();
  });

  it('shows why it failed and tries again from the start', async () => {
    await shown({ version: '0.2.2', body: '' });
    fireEvent.click(screen.getByText('Update now'));
    emit('Started', { content_length: 100 });
    emit('Progress', { chunk_length: 50 });
    await act(async () => install.reject("the signature doesn't verify."));
    const err = document.querySelector('.update-err');
    expect(err?.textContent).toBe("The update didn't install: the signature doesn't verify.");
    expect(restart).not.toHaveBeenCalled();

    install = deferred<null>();
    fireEvent.click(screen.getByText('Try again'));
    expect(document.querySelector('.update-err')).toBeNull();
    expect(barText()).toBe('Downloading Tavrello 0.2.2…'); // counters start over
    emit('Started', { content_length: 200 });
    emit('Progress', { chunk_length: 50 });
    expect(barText()).toBe('Downloading Tavrello 0.2.2… 25%');
  });

  it('a failed restart is shown like any other failure', async () => {
    restart.mockImplementationOnce(() => Promise.reject('Command plugin:process|restart not allowed'));
    await shown({ version: '0.2.2', body: '' });
    fireEvent.click(screen.getByText('Update now'));
    await act(async () => install.resolve(null));
    expect(document.querySelector('.update-err')?.textContent).toBe(
      "The update didn't install: Command plugin:process|restart not allowed");
  });
});

describe("UpdateBar's release notes", () => {
  it('opens them as Markdown, with links for the system browser, and installs from there', async () => {
    await shown({ version: '0.2.2', body: '**Faster** boards. [Details](https://example.com/notes)' });
    fireEvent.click(screen.getByText("What's new"));
    const notes = document.querySelector('.update-notes')!;
    expect(notes.querySelector('h2')!.textContent).toBe("What's new in Tavrello 0.2.2");
    expect(notes.querySelector('.md strong')!.textContent).toBe('Faster');
    fireEvent.click(screen.getByText('Details'));
    expect(fake.opened).toEqual(['https://example.com/notes']);

    fireEvent.click(screen.getByText('Close'));
    expect(document.querySelector('.update-notes')).toBeNull();

    fireEvent.click(screen.getByText("What's new"));
    fireEvent.click(document.querySelector('.update-notes')!.querySelector('.btn.primary')!);
    expect(document.querySelector('.update-notes')).toBeNull();
    expect(barText()).toBe('Downloading Tavrello 0.2.2…');
    expect(host.updater.downloadAndInstall).toHaveBeenCalledTimes(1);
  });
});
