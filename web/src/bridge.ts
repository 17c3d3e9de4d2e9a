// The page's only way to the backend: wraps the desktop layer's
// window.__TAVRELLO__ (commands, the tv-view event, the URL opener, desktop
// notifications, the updater and restarts). No other module touches it.
import type { Action, View } from './types';

/** What the desktop layer installs before the page's scripts run. */
export interface Host {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  cloudOrigin: string;
  version: string;
  opener: { openUrl(url: string): Promise<null> };
  notification: {
    isPermissionGranted(): Promise<boolean>;
    requestPermission(): Promise<'granted' | 'denied'>;
    sendNotification(n: { title: string; body: string }): Promise<null>;
  };
  updater: {
    check(): Promise<{ version: string; body: string } | null>;
    downloadAndInstall(onEvent: (e: { event: string; data?: Record<string, number | null> }) => void): Promise<null>;
  };
  process: { restart(): Promise<never> };
}

declare global {
  interface Window { __TAVRELLO__?: Host }
}

/** The program's ten commands; nothing else is ever sent. */
export type CommandName =
  | 'get_view' | 'dispatch' | 'tick' | 'cloud_skip_import' | 'auth_login' | 'auth_signup'
  | 'auth_logout' | 'cloud_refresh' | 'cloud_import_local' | 'api_call';

// Outside the program (a plain browser) every call fails with a readable text
// instead of a TypeError deep inside a component.
function host(): Host {
  const h = window.__TAVRELLO__;
  if (!h) throw new Error('The desktop layer is missing.');
  return h;
}

function invoke<T>(cmd: CommandName, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return host().invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** The cloud origin the backend uses; links and background images live under it. */
export const CLOUD_ORIGIN: string = (() => {
  const origin = window.__TAVRELLO__?.cloudOrigin ?? '';
  return origin.replace(/\/+$/, '');
})();

export const APP_VERSION: string = window.__TAVRELLO__?.version ?? '';

export const getView = () => invoke<View>('get_view');
export const dispatchAction = (boardId: string | null, action: Action) =>
  invoke<View>('dispatch', { boardId, action });
export const tick = () => invoke<View | null>('tick');
export const cloudRefresh = () => invoke<View | null>('cloud_refresh');
export const authLogin = (email: string, password: string) => invoke<View>('auth_login', { email, password });
export const authSignup = (name: string, email: string, password: string) =>
  invoke<View>('auth_signup', { name, email, password });
export const authLogout = () => invoke<View>('auth_logout');
export const cloudImportLocal = () => invoke<View>('cloud_import_local');
export const cloudSkipImport = () => invoke<View>('cloud_skip_import');
export const apiCall = <T = unknown>(method: string, path: string, body?: unknown) =>
  invoke<T>('api_call', { method, path, body: body === undefined ? null : body });

/**
 * Joins path segments for `apiCall`, percent-encoding each one, so an id taken
 * from data can never add a segment, a query or a fragment to the path.
 */
export function apiPath(...segments: (string | number)[]): string {
  return segments.map((s) => encodeURIComponent(String(s))).join('/');
}

/** Subscribes to pushed views; resolves with the function that ends it. */
export function onViewEvent(callback: (view: View) => void): Promise<() => void> {
  try {
    return Promise.resolve(host().listen('tv-view', (payload) => callback(payload as View)));
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Opens an address in the system's browser, never in the page's own window. */
export function openExternal(url: string): Promise<void> {
  try {
    return host().opener.openUrl(url).then(() => undefined);
  } catch (e) {
    return Promise.reject(e);
  }
}

export const notifications = {
  isPermissionGranted: () => host().notification.isPermissionGranted(),
  requestPermission: () => host().notification.requestPermission(),
  send: (title: string, body: string) => host().notification.sendNotification({ title, body }),
};

export const updater = {
  check: () => host().updater.check(),
  downloadAndInstall: (onEvent: Parameters<Host['updater']['downloadAndInstall']>[0]) =>
    host().updater.downloadAndInstall(onEvent),
  restart: () => host().process.restart(),
};

/** The standard string conversion of a rejection, shown to the user as it comes. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return String(e);
}
