// The controls the screens are built from: badges, chips, floating panels,
// dialogs, switches, swatches, in-place fields, pickers and the one confirm
// dialog. Nothing here talks to the backend.
import {
  createContext, useCallback, useContext, useEffect, useId, useLayoutEffect, useRef, useState,
  type ButtonHTMLAttributes, type CSSProperties, type KeyboardEvent, type MouseEvent as ReactMouseEvent, type ReactNode,
  type RefObject, type SyntheticEvent,
} from 'react';
import { createPortal } from 'react-dom';
import {
  PRIORITIES, SWATCH_COLORS, classNames, inkColor, initials, priorityInfo, safeColor, shownTitle,
} from './helpers';
import { Icon } from './icons';
import type { KindDef, Member, Tag } from './types';

const MARGIN = 8;
const HIDDEN: CSSProperties = { left: -10000, top: -10000, visibility: 'hidden' };
const stop = (e: SyntheticEvent) => e.stopPropagation();
const stopMenu = (e: SyntheticEvent) => { e.preventDefault(); e.stopPropagation(); };

// While the confirm dialog shows, it owns the keyboard and the pointer: the
// popovers underneath neither close nor take Escape.
let confirmShowing = false;

/**
 * Closes a floating panel on a press outside all of `elements` or on Escape.
 * Escape is taken at the window before anything else sees it, so every open
 * panel closes and a dialog underneath stays open.
 */
export function useDismiss(
  elements: RefObject<Element | null>[],
  onClose: () => void,
  active = true,
): void {
  const latest = useRef(onClose);
  latest.current = onClose;
  const els = useRef(elements);
  els.current = elements;
  useEffect(() => {
    if (!active) return;
    const onDown = (e: MouseEvent) => {
      if (confirmShowing) return;
      const target = e.target as Node | null;
      if (els.current.some((r) => r.current && target && r.current.contains(target))) return;
      // A flyout belongs to the menu it opens from, though it is drawn apart.
      if (target instanceof Element && target.closest('.flyout')) return;
      latest.current();
    };
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== 'Escape' || confirmShowing) return;
      e.stopPropagation();
      e.preventDefault();
      latest.current();
    };
    document.addEventListener('mousedown', onDown, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [active]);
}

// ------------------------------------------------------------------ focus

const FOCUSABLE = [
  'a[href]', 'button:not(:disabled)', 'input:not(:disabled):not([type="hidden"])', 'select:not(:disabled)',
  'textarea:not(:disabled)', '[tabindex]:not([tabindex="-1"])',
].join(', ');

/** The elements of `root` that Tab reaches, in document order. */
export function focusables(root: Element): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE))
    .filter((el) => !el.closest('[inert]'))
    // Some DOMs answer a selector list grouped by selector: put them back in document order.
    .sort((a, b) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
}

// The entries the arrow keys move through: the items of menus, and the
// buttons of the lists of choices that popovers show (classed `menu`).
const MENU_ENTRY = '[role^="menuitem"]:not(:disabled), .menu button:not(:disabled)';
// The entry a menu opens on: the one chosen or current, if any.
const CHOSEN_ENTRY = [
  '[role^="menuitem"][aria-checked="true"]:not(:disabled)', '.menu button.sel:not(:disabled)',
  '.menu button[aria-current]:not(:disabled)',
].join(', ');

// A one-line field whose Up and Down keys mean nothing to it (a picker's search).
const LINE_FIELD = 'input[type="text"], input[type="search"], input:not([type])';

/**
 * Arrow keys, Home and End move the focus through the entries of the menus
 * in `root`, when the focus is on one of them; from another button of `root`
 * (a popover's close button) or from a one-line text field (a picker's
 * search), Down goes to the first entry and Up to the last. True when the
 * key was used.
 */
export function moveInMenu(root: Element, e: { key: string; target: EventTarget | null; preventDefault(): void }): boolean {
  const step = { ArrowDown: 1, ArrowUp: -1, Home: -Infinity, End: Infinity }[e.key];
  if (step === undefined || !(e.target instanceof HTMLElement)) return false;
  const entries = Array.from(root.querySelectorAll<HTMLElement>(MENU_ENTRY));
  if (entries.length === 0) return false;
  const at = entries.indexOf(e.target);
  let next: number;
  if (at < 0) {
    const from = e.target instanceof HTMLButtonElement || e.target.matches(LINE_FIELD);
    if (!from || !root.contains(e.target) || Math.abs(step) !== 1) return false;
    next = step === 1 ? 0 : entries.length - 1;
  } else {
    next = step === -Infinity ? 0 : step === Infinity ? entries.length - 1
      : (at + step + entries.length) % entries.length;
  }
  e.preventDefault();
  entries[next].focus();
  return true;
}

/**
 * Tab and Shift+Tab go round the controls of `root` instead of leaving it. A
 * key from a popover that `root` opened (drawn apart, it reaches `root`
 * through its owner) is left to that popover, which keeps its own round.
 */
function keepTabInside(root: HTMLElement, e: globalThis.KeyboardEvent | KeyboardEvent<HTMLElement>): void {
  if (e.key !== 'Tab' || e.altKey || e.ctrlKey || e.metaKey) return;
  if (e.target instanceof Node && !root.contains(e.target)) return;
  const all = focusables(root);
  if (all.length === 0) { e.preventDefault(); return; }
  const first = all[0];
  const last = all[all.length - 1];
  const active = document.activeElement;
  const inside = active instanceof Node && root.contains(active);
  if (e.shiftKey && (!inside || active === first)) { e.preventDefault(); last.focus(); }
  else if (!e.shiftKey && (!inside || active === last)) { e.preventDefault(); first.focus(); }
}

/**
 * The element to focus first in a floating panel: none when the focus is in
 * it already, else the first control of its body (past its head and close
 * button): a picker's search or first field; in a panel that starts with a
 * menu, the menu's chosen entry when there is one.
 */
function firstStop(root: HTMLElement): HTMLElement | null {
  if (root.contains(document.activeElement)) return null;
  const body = root.querySelector<HTMLElement>('.popover-body') ?? root;
  const first = focusables(body)[0];
  if (!first) return focusables(root)[0] ?? root;
  return first.matches(MENU_ENTRY) ? body.querySelector<HTMLElement>(CHOSEN_ENTRY) ?? first : first;
}

/**
 * Told on the document (with the element as detail) when the focus should go
 * back to an element that has left the page meanwhile (a tile whose card was
 * archived from its dialog): whoever held that element finds its successor
 * and cancels the event to say so.
 */
export const OPENER_GONE = 'tv-opener-gone';

// The element each open panel took the focus from.
const panelOpeners = new WeakMap<Element, Element | null>();

/**
 * Gives the focus back to `opener`. An opener that has gone with its own
 * panel (an entry of a menu that closed as it opened a dialog) hands it on
 * to what that panel was opened from; else whoever held it is told.
 */
function giveFocusBack(opener: Element | null): void {
  let target = opener;
  while (target instanceof HTMLElement && !target.isConnected) {
    const panel = target.closest('.popover, .modal');
    const before = panel ? panelOpeners.get(panel) : undefined;
    if (before === undefined) break;
    target = before;
  }
  if (!(target instanceof HTMLElement) || target === document.body) return;
  if (target.isConnected) { target.focus({ preventScroll: true }); return; }
  if (!document.dispatchEvent(new CustomEvent(OPENER_GONE, { detail: target, cancelable: true }))) return;
  // Nobody took it (a button that shows only while there is something to
  // open, gone with the last of it): the first control of the page's bar.
  const bar = document.querySelector('header');
  (bar ? focusables(bar)[0] : undefined)?.focus({ preventScroll: true });
}

/**
 * The focus of a floating panel or dialog: what held it as the panel was
 * first drawn (before a field inside took it) is remembered, and gets it
 * back when the panel goes, as long as the focus has not moved on to
 * something else meanwhile.
 */
function useReturnFocus(panel: RefObject<HTMLElement | null>): void {
  const [opener] = useState(() => document.activeElement);
  useLayoutEffect(() => {
    const root = panel.current;
    if (root) panelOpeners.set(root, opener);
    return () => {
      const now = document.activeElement;
      // A flyout of a menu is drawn apart from it but belongs to it.
      const lost = now === null || now === document.body || (root !== null && root.contains(now))
        || now.closest('.flyout') !== null;
      if (lost) giveFocusBack(opener);
    };
  }, [panel, opener]);
}

/**
 * An editor drawn in place of the button that opens it (a composer, an add
 * form, the description): closed with `close(true)` (its Escape, Done or
 * Save), the focus goes back to that button once it is drawn again, and to
 * its successor when a new View replaces the button meanwhile; closed with
 * `close(false)` (the focus left it), nothing is taken.
 */
export function useEditorInPlace<T extends HTMLElement = HTMLButtonElement>(initiallyOpen = false) {
  const [open, setOpen] = useState(initiallyOpen);
  const opener = useRef<T>(null);
  const back = useRef(false);
  // After every render: the button takes the focus while it has it or the focus was lost.
  useLayoutEffect(() => {
    if (!back.current || open) return;
    const active = document.activeElement;
    if (active !== null && active !== document.body && active !== opener.current) { back.current = false; return; }
    if (active !== opener.current) opener.current?.focus();
  });
  const show = useCallback(() => { back.current = false; setOpen(true); }, []);
  const close = useCallback((refocus: boolean) => { back.current = refocus; setOpen(false); }, []);
  return { open, opener, show, close };
}

/**
 * The focus after an action that makes something (a checklist, a rule's
 * condition or action): `expect(ids)` as the action starts, with the ids of
 * what is there now; `made(id)` then tells which element is the one made, and
 * that element takes the focus as it is drawn (autoFocus on its field).
 * Until it arrives (or `settle()`, when the action failed) `waiting` is true,
 * so a press repeated meanwhile makes nothing more.
 */
export function useFocusMade(ids: readonly string[]) {
  const [known, setKnown] = useState<ReadonlySet<string> | null>(null);
  const expect = useCallback((now: Iterable<string>) => setKnown(new Set(now)), []);
  const settle = useCallback(() => setKnown(null), []);
  const arrived = known !== null && ids.some((id) => !known.has(id));
  // Once drawn (and focused), the wait is over.
  useLayoutEffect(() => { if (arrived) setKnown(null); }, [arrived]);
  const made = (id: string) => known !== null && !known.has(id);
  return { waiting: known !== null, expect, made, settle };
}

/**
 * The focus in a list whose rows go away under it (an invite answered, a
 * card given a type in the report): when it falls to the page's body from a
 * control of a row, it goes to the same control of the row now in that
 * place (else of the last row), else to the first control left in `list`,
 * else to the first of the dialog around it. While the row is still there
 * with its controls off (its answer on the way), it waits for the next draw.
 */
export function useFocusStaysInList(list: RefObject<HTMLElement | null>, rowSelector: string): void {
  const at = useRef<{ row: number; control: number } | null>(null);
  useEffect(() => {
    const root = list.current;
    if (!root) return;
    const onFocus = (e: FocusEvent) => {
      const target = e.target instanceof HTMLElement ? e.target : null;
      if (!target || !root.contains(target)) { at.current = null; return; }
      const rows = Array.from(root.querySelectorAll<HTMLElement>(rowSelector));
      const row = rows.findIndex((r) => r.contains(target));
      at.current = row < 0 ? null : { row, control: Math.max(0, focusables(rows[row]).indexOf(target)) };
    };
    document.addEventListener('focusin', onFocus);
    return () => document.removeEventListener('focusin', onFocus);
  }, [list, rowSelector]);
  useLayoutEffect(() => {
    const root = list.current;
    const now = document.activeElement;
    if (!at.current || !root || (now !== null && now !== document.body)) return;
    const rows = Array.from(root.querySelectorAll<HTMLElement>(rowSelector));
    const row = rows[Math.min(at.current.row, rows.length - 1)];
    const controls = row ? focusables(row) : [];
    if (row && controls.length === 0 && row.querySelector('button:disabled')) return;
    const dialog = root.closest<HTMLElement>('[role=dialog]');
    const target = controls[Math.min(at.current.control, controls.length - 1)]
      ?? focusables(root)[0] ?? (dialog ? focusables(dialog)[0] : undefined);
    at.current = null;
    target?.focus({ preventScroll: true });
  });
}

/** Once `ready` (placed and visible), the focus moves into the panel. */
function useTakeFocus(panel: RefObject<HTMLElement | null>, ready: boolean): void {
  const taken = useRef(false);
  useLayoutEffect(() => {
    if (!ready || taken.current || !panel.current) return;
    taken.current = true;
    firstStop(panel.current)?.focus({ preventScroll: true });
  }, [panel, ready]);
}

// Everything outside the open dialogs is inert: the pointer, Tab and the
// screen reader reach only the dialog on top and what it opens.
function useInertOutside(layer: RefObject<HTMLElement | null>, active = true): void {
  useLayoutEffect(() => {
    const own = layer.current;
    if (!active || !own) return;
    const changed: Element[] = [];
    for (const el of Array.from(document.body.children)) {
      if (el === own || el.hasAttribute('inert') || el.tagName === 'SCRIPT') continue;
      el.setAttribute('inert', '');
      changed.push(el);
    }
    return () => { for (const el of changed) el.removeAttribute('inert'); };
  }, [layer, active]);
}

/** Gives a dialog's title element its id, so that the dialog is named by it. */
const DialogTitleContext = createContext<string | undefined>(undefined);

/** The id the title of the enclosing dialog carries (undefined outside one). */
export function useDialogTitleId(): string | undefined {
  return useContext(DialogTitleContext);
}

// ---------------------------------------------------------------- badges

export function Avatar({ member, size = 26, title }: { member?: Member | null; size?: number; title?: string }) {
  if (!member) {
    return (
      <span
        className="avatar auto"
        title={title ?? 'Automation'}
        style={{ width: size, height: size, fontSize: size * 0.46 }}
      >
        <Icon name="bolt" size={size * 0.55} />
      </span>
    );
  }
  const bg = safeColor(member.color);
  return (
    <span
      className="avatar"
      title={title ?? shownTitle(member.name)}
      style={{ width: size, height: size, fontSize: size * 0.4, background: bg, color: inkColor(bg) }}
    >
      {initials(member.name)}
    </span>
  );
}

export function TagChip({ tag, compact, onClick, pressed }: { tag: Tag; compact?: boolean; onClick?: () => void; pressed?: boolean }) {
  const bg = safeColor(tag.color);
  const name = shownTitle(tag.name);
  const props = {
    className: classNames('tag', compact && 'compact', onClick && 'clickable'),
    style: { background: bg, color: inkColor(bg) },
    title: name,
  };
  // A chip that does something is a button, so the keyboard reaches it.
  if (onClick) {
    return <button type="button" {...props} aria-pressed={pressed} onClick={onClick}>{name}</button>;
  }
  return <span {...props}>{name}</span>;
}

// ------------------------------------------------------------------ menus

// Inside a menu, the controls that stand in it are its items.
const InMenuContext = createContext(false);

/** The role a button takes where it stands: an item inside a menu, none elsewhere. */
export function useMenuItemRole(): 'menuitem' | undefined {
  return useContext(InMenuContext) ? 'menuitem' : undefined;
}

/** A menu: its entries are `MenuItem`s (or buttons with a menu item role), `MenuSep` between groups. */
export function Menu({ label, className, onClick, children }: {
  label: string; className?: string; onClick?: (e: ReactMouseEvent) => void; children?: ReactNode;
}) {
  return (
    <div className={classNames('menu', className)} role="menu" aria-label={label} onClick={onClick}>
      <InMenuContext.Provider value>{children}</InMenuContext.Provider>
    </div>
  );
}

export function MenuSep() {
  return <div className="menu-sep" role="separator" />;
}

export type MenuItemProps = ButtonHTMLAttributes<HTMLButtonElement> & {
  /** A choice among several (a radio item) or, with `toggle`, an item that is on or off. */
  checked?: boolean;
  toggle?: boolean;
};

/** An entry of a menu; `checked` makes it a radio item, `checked` with `toggle` a check item. */
export function MenuItem({ checked, toggle, ...rest }: MenuItemProps) {
  const role = checked === undefined ? 'menuitem' : toggle ? 'menuitemcheckbox' : 'menuitemradio';
  return <button type="button" role={role} aria-checked={checked} {...rest} />;
}

// ---------------------------------------------------------- floating panels

/**
 * A field that takes the focus once its popover is placed: the popover is
 * hidden in its first frame, and a hidden field cannot take the focus.
 */
export function useFocusOnShow() {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const frame = requestAnimationFrame(() => field.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, []);
  return field;
}

export interface PopoverProps {
  anchor: RefObject<Element | null>;
  onClose: () => void;
  width?: number;
  align?: 'left' | 'right';
  title?: ReactNode;
  /** The name of a popover without a title that is not a menu (a menu inside names itself). */
  label?: string;
  children?: ReactNode;
}

/** Where a popover goes: under its anchor, above it when there is no room below. */
export function placePopover(
  a: { left: number; right: number; top: number; bottom: number },
  height: number,
  width: number,
  align: 'left' | 'right',
  win: { width: number; height: number },
): { left: number; top: number } {
  let left = align === 'left' ? a.left : a.right - width;
  left = Math.max(MARGIN, Math.min(left, win.width - width - MARGIN));
  let top = a.bottom + 6;
  if (top + height > win.height - MARGIN) top = Math.max(MARGIN, a.top - height - 6);
  return { left, top };
}

function sameSpot(a: CSSProperties, b: CSSProperties) {
  return a.left === b.left && a.top === b.top && a.visibility === b.visibility;
}

export function Popover({ anchor, onClose, width = 280, align = 'left', title, label, children }: PopoverProps) {
  const panel = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<CSSProperties>(HIDDEN);
  const titleId = useId();
  useDismiss([panel, anchor], onClose);
  useReturnFocus(panel);
  useTakeFocus(panel, pos !== HIDDEN);
  // Placed again after every render, since the content may change its height;
  // an unchanged place keeps the same state, so this settles at once.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    const el = anchor.current;
    if (!el || !panel.current) return;
    const next = placePopover(el.getBoundingClientRect(), panel.current.getBoundingClientRect().height, width, align,
      { width: window.innerWidth, height: window.innerHeight });
    const style: CSSProperties = { left: next.left, top: next.top };
    setPos((old) => (sameSpot(old, style) ? old : style));
  });
  return createPortal(
    <div
      ref={panel}
      className="popover"
      style={{ ...pos, width }}
      role={title !== undefined || label !== undefined ? 'dialog' : undefined}
      aria-labelledby={title !== undefined ? titleId : undefined}
      aria-label={title === undefined ? label : undefined}
      tabIndex={-1}
      onMouseDown={stop}
      onClick={stop}
      onKeyDown={(e) => { if (!moveInMenu(e.currentTarget, e)) keepTabInside(e.currentTarget, e); }}
    >
      {title !== undefined && (
        <div className="popover-head">
          <span id={titleId}>{title}</span>
          <button type="button" className="icon-btn sm" aria-label="Close" onClick={onClose}>
            <Icon name="close" size={14} />
          </button>
        </div>
      )}
      <div className="popover-body">{children}</div>
    </div>,
    document.body,
  );
}

/** A menu at a point; once placed, its first entry takes the focus, however it was opened. */
export function ContextMenu({ x, y, onClose, children }: {
  x: number; y: number; onClose: () => void; children?: ReactNode;
}) {
  const panel = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<CSSProperties>(HIDDEN);
  useDismiss([panel], onClose);
  useReturnFocus(panel);
  useTakeFocus(panel, pos !== HIDDEN);
  const latest = useRef(onClose);
  latest.current = onClose;
  useEffect(() => {
    const close = () => latest.current();
    window.addEventListener('blur', close);
    window.addEventListener('resize', close);
    return () => {
      window.removeEventListener('blur', close);
      window.removeEventListener('resize', close);
    };
  }, []);
  useLayoutEffect(() => {
    if (!panel.current) return;
    const r = panel.current.getBoundingClientRect();
    setPos({
      left: Math.max(MARGIN, Math.min(x, window.innerWidth - r.width - MARGIN)),
      top: Math.max(MARGIN, Math.min(y, window.innerHeight - r.height - MARGIN)),
    });
  }, [x, y]);
  return createPortal(
    <div
      ref={panel}
      className="popover ctx"
      style={{ ...pos, width: 230 }}
      tabIndex={-1}
      onMouseDown={stop}
      onClick={stop}
      onContextMenu={stopMenu}
      onKeyDown={(e) => { if (!moveInMenu(e.currentTarget, e)) keepTabInside(e.currentTarget, e); }}
    >
      {children}
    </div>,
    document.body,
  );
}

export interface FlyoutRowProps {
  id: string;
  open: boolean;
  setOpen: (id: string | null) => void;
  icon?: string;
  label: ReactNode;
  hint?: ReactNode;
  width?: number;
  children?: ReactNode;
}

export function FlyoutRow({ id, open, setOpen, icon, label, hint, width = 230, children }: FlyoutRowProps) {
  const row = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<CSSProperties>(HIDDEN);
  // Opened with a click or a key, the flyout takes the focus once it is
  // placed; opened by pointing at its row, it leaves the focus in the menu.
  const focusOnShow = useRef(false);
  useLayoutEffect(() => {
    if (!open || pos === HIDDEN || !focusOnShow.current || !panel.current) return;
    focusOnShow.current = false;
    firstStop(panel.current)?.focus({ preventScroll: true });
  }, [open, pos]);
  const enter = () => {
    if (open && pos !== HIDDEN && panel.current) {
      firstStop(panel.current)?.focus({ preventScroll: true });
      return;
    }
    focusOnShow.current = true;
    setOpen(id);
  };
  const back = () => { setOpen(null); row.current?.focus(); };
  useLayoutEffect(() => {
    if (!open) { setPos(HIDDEN); return; }
    if (!row.current || !panel.current) return;
    const r = row.current.getBoundingClientRect();
    const h = panel.current.getBoundingClientRect().height;
    let left = r.right + 4;
    if (left + width > window.innerWidth - MARGIN) left = Math.max(MARGIN, r.left - width - 4);
    let top = r.top - 6;
    if (top + h > window.innerHeight - MARGIN) top = Math.max(MARGIN, window.innerHeight - h - MARGIN);
    setPos({ left, top });
  }, [open, width]);
  return (
    <>
      <button
        ref={row}
        type="button"
        className={classNames('sub-row', open && 'sel')}
        role="menuitem"
        aria-haspopup="menu"
        aria-expanded={open}
        onMouseEnter={() => setOpen(id)}
        onClick={enter}
        onKeyDown={(e) => { if (e.key === 'ArrowRight') { e.preventDefault(); e.stopPropagation(); enter(); } }}
      >
        {icon && <Icon name={icon} size={15} />}
        <span className="grow">{label}</span>
        {hint !== undefined && <span className="sub-hint">{hint}</span>}
        <Icon name="chevronRight" size={13} />
      </button>
      {open && createPortal(
        <div
          ref={panel}
          className="popover ctx flyout"
          style={{ ...pos, width }}
          onMouseDown={stop}
          onClick={stop}
          onContextMenu={stopMenu}
          onKeyDown={(e) => {
            if (moveInMenu(e.currentTarget, e)) return;
            if (e.key === 'ArrowLeft' || e.key === 'Tab') { e.preventDefault(); back(); }
          }}
        >
          {children}
        </div>,
        document.body,
      )}
    </>
  );
}

// ------------------------------------------------------------------ dialogs

// Open dialogs, newest last: Escape closes only the one on top.
const modalStack: symbol[] = [];

export interface ModalProps {
  onClose: () => void;
  wide?: boolean;
  className?: string;
  /** The dialog's name when no title inside it carries `useDialogTitleId`. */
  label?: string;
  children?: ReactNode;
}

/**
 * A dialog over the screen: the rest of the page is inert while it is open,
 * the focus moves to its first control (unless something in it took it) and
 * Tab goes round its controls; when it closes, the focus goes back to what
 * held it before. It is named by its title (`useDialogTitleId`) or `label`.
 */
export function Modal({ onClose, wide, className, label, children }: ModalProps) {
  const latest = useRef(onClose);
  latest.current = onClose;
  const scrim = useRef<HTMLDivElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useInertOutside(scrim);
  useReturnFocus(dialog);
  useLayoutEffect(() => {
    const el = dialog.current;
    if (!el || el.contains(document.activeElement)) return;
    (focusables(el)[0] ?? el).focus({ preventScroll: true });
  }, []);
  useEffect(() => {
    const me = Symbol('modal');
    modalStack.push(me);
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === 'Escape' && modalStack[modalStack.length - 1] === me) latest.current();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      modalStack.splice(modalStack.indexOf(me), 1);
    };
  }, []);
  return createPortal(
    <div ref={scrim} className="scrim" onMouseDown={(e) => { if (e.target === e.currentTarget) latest.current(); }}>
      <div
        ref={dialog}
        className={classNames('modal', wide && 'wide', className)}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        aria-labelledby={label === undefined ? titleId : undefined}
        tabIndex={-1}
        onKeyDown={(e) => keepTabInside(e.currentTarget, e)}
      >
        <DialogTitleContext.Provider value={titleId}>{children}</DialogTitleContext.Provider>
      </div>
    </div>,
    document.body,
  );
}

export interface ConfirmRequest {
  title: string;
  message?: string;
  danger?: boolean;
  confirmLabel?: string;
  cancelLabel?: string;
}

type Pending = ConfirmRequest & { answer: (ok: boolean) => void };
let confirmSlot: ((req: Pending) => void) | null = null;

/** Asks the user to confirm; false at once when no confirm host is mounted. */
export function confirmDialog(req: ConfirmRequest): Promise<boolean> {
  return new Promise((resolve) => {
    if (!confirmSlot) { resolve(false); return; }
    confirmSlot({ ...req, answer: resolve });
  });
}

export function ConfirmHost() {
  const [req, setReq] = useState<Pending | null>(null);
  const current = useRef<Pending | null>(null);
  const confirmBtn = useRef<HTMLButtonElement>(null);
  const cancelBtn = useRef<HTMLButtonElement>(null);
  const scrim = useRef<HTMLDivElement>(null);
  useInertOutside(scrim, req !== null);
  // What held the focus before the question gets it back after the answer.
  const opener = useRef<Element | null>(null);
  useLayoutEffect(() => {
    if (!req) return;
    opener.current = document.activeElement;
    const own = scrim.current;
    return () => {
      const now = document.activeElement;
      if (now === null || now === document.body || own?.contains(now)) giveFocusBack(opener.current);
    };
  }, [req]);

  const answer = useCallback((ok: boolean) => {
    const r = current.current;
    current.current = null;
    confirmShowing = false;
    setReq(null);
    r?.answer(ok);
  }, []);

  useEffect(() => {
    confirmSlot = (next) => {
      current.current?.answer(false);
      current.current = next;
      confirmShowing = true;
      setReq(next);
    };
    return () => {
      confirmSlot = null;
      confirmShowing = false;
      current.current?.answer(false);
      current.current = null;
    };
  }, []);

  useEffect(() => {
    if (!req) return;
    (req.danger ? cancelBtn : confirmBtn).current?.focus();
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== 'Escape' && e.key !== 'Enter') return;
      e.stopImmediatePropagation();
      e.preventDefault();
      answer(e.key === 'Enter' && document.activeElement === confirmBtn.current);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [req, answer]);

  if (!req) return null;
  return createPortal(
    <div ref={scrim} className="scrim confirm-scrim" onMouseDown={(e) => { e.stopPropagation(); if (e.target === e.currentTarget) answer(false); }}>
      <div
        className="modal confirm"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="confirm-title"
        onClick={stop}
        onKeyDown={(e) => keepTabInside(e.currentTarget, e)}
      >
        <div className={classNames('confirm-icon', req.danger && 'danger')}>
          <Icon name={req.danger ? 'trash' : 'check'} size={20} />
        </div>
        <div className="confirm-text">
          <h3 id="confirm-title">{req.title}</h3>
          {req.message && <p>{req.message}</p>}
        </div>
        <div className="confirm-actions">
          <button ref={cancelBtn} type="button" className="btn ghost" onClick={() => answer(false)}>
            {req.cancelLabel ?? 'Cancel'}
          </button>
          <button
            ref={confirmBtn}
            type="button"
            className={req.danger ? 'btn danger-solid' : 'btn primary'}
            onClick={() => answer(true)}
          >
            {req.confirmLabel ?? 'Confirm'}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}

// ----------------------------------------------------------------- controls

export function Toggle({ on, onChange, label }: { on: boolean; onChange: (on: boolean) => void; label: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      className={classNames('switch', on && 'on')}
      onClick={(e) => { e.stopPropagation(); onChange(!on); }}
    />
  );
}

const expandHex = (c: string) =>
  /^#[0-9a-fA-F]{3}$/.test(c) ? `#${c.slice(1).split('').map((d) => d + d).join('')}` : c;

export function ColorSwatches({ value, onChange, colors = SWATCH_COLORS }: { value: string | null; onChange: (c: string) => void; colors?: string[] }) {
  const lower = (value ?? '').toLowerCase();
  const custom = lower !== '' && !colors.some((c) => c.toLowerCase() === lower);
  const [picked, setPicked] = useState(custom ? expandHex(safeColor(value, '#6e8bff')) : '#6e8bff');
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    if (custom) setPicked(expandHex(safeColor(value, '#6e8bff')));
  }, [custom, value]);
  useEffect(() => () => { if (timer.current) clearTimeout(timer.current); }, []);
  const onPick = (c: string) => {
    setPicked(c);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => { timer.current = null; onChange(c); }, 350);
  };
  return (
    <div className="swatches">
      {colors.map((c) => {
        const sel = c.toLowerCase() === lower;
        return (
          <button
            key={c}
            type="button"
            className={classNames('swatch', sel && 'sel')}
            aria-label={c}
            style={{ background: c, color: inkColor(c) }}
            onClick={() => onChange(c)}
          >
            {sel && <Icon name="check" size={12} />}
          </button>
        );
      })}
      <label
        className={classNames('swatch custom', custom && 'sel')}
        title="Custom color…"
        style={custom ? { background: picked, color: inkColor(picked) } : undefined}
      >
        <input type="color" aria-label="Custom color" value={picked} onChange={(e) => onPick(e.target.value)} />
        <Icon name={custom ? 'check' : 'plus'} size={12} />
      </label>
    </div>
  );
}

export interface InlineInputProps {
  value: string;
  onCommit: (text: string) => void;
  className?: string;
  placeholder?: string;
  autoFocus?: boolean;
  select?: boolean;
  onDone?: () => void;
  /** The field's name, where no label shows beside it. */
  label?: string;
}

/** A one-line field that edits a value in place and reports a real change once. */
export function InlineInput({ value, onCommit, className, placeholder, autoFocus, select, onDone, label }: InlineInputProps) {
  const [text, setText] = useState(value);
  const focused = useRef(false);
  const start = useRef(value);
  const cancelled = useRef(false);
  useEffect(() => {
    if (!focused.current) setText(value);
  }, [value]);
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      e.currentTarget.blur();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      cancelled.current = true;
      setText(start.current);
      e.currentTarget.blur();
    }
  };
  return (
    <input
      className={className}
      aria-label={label}
      value={text}
      placeholder={placeholder}
      autoFocus={autoFocus}
      onChange={(e) => setText(e.target.value)}
      onFocus={(e) => {
        focused.current = true;
        cancelled.current = false;
        start.current = value;
        if (select) e.currentTarget.select();
      }}
      onBlur={() => {
        focused.current = false;
        const typed = text;
        if (!cancelled.current && typed.trim() !== '' && typed.trim() !== start.current.trim()) onCommit(typed);
        else setText(value);
        cancelled.current = false;
        onDone?.();
      }}
      onKeyDown={onKeyDown}
    />
  );
}

// ------------------------------------------------------------------ pickers

/** What a button that opens a picker tells of it: that it opens one, and whether it is open (`open` undefined: nothing). */
export function pickerOpener(open: boolean | undefined) {
  return open === undefined ? {} : { 'aria-haspopup': 'dialog' as const, 'aria-expanded': open };
}

export function PriorityPill({ priority, compact, onClick, buttonRef, pressed, expanded, tabIndex }: {
  priority: string; compact?: boolean; onClick?: () => void; buttonRef?: RefObject<HTMLButtonElement | null>; pressed?: boolean;
  tabIndex?: number;
  /** Whether the picker it opens is open. */
  expanded?: boolean;
}) {
  const info = priorityInfo(priority);
  return (
    <button
      ref={buttonRef as RefObject<HTMLButtonElement>}
      type="button"
      className={classNames('tag prio-pill', compact && 'compact', onClick && 'clickable')}
      tabIndex={tabIndex}
      style={{ background: info.color, color: inkColor(info.color) }}
      // A filter's toggle filters: only a picker's opener changes the card.
      title={`Priority: ${info.label}${pressed === undefined ? ' (click to change)' : ''}`}
      aria-pressed={pressed}
      {...pickerOpener(expanded)}
      onClick={(e) => { e.stopPropagation(); onClick?.(); }}
    >
      {info.label}
    </button>
  );
}

export function PriorityMenu({ value, onPick }: { value: string; onPick: (key: string) => void }) {
  return (
    <Menu label="Priority">
      {PRIORITIES.map((p) => (
        <MenuItem key={p.key} checked={p.key === value} className={classNames(p.key === value && 'sel')} onClick={() => onPick(p.key)}>
          <span style={{ color: p.color }}><Icon name="flag" size={15} className="filled" /></span>
          <span className="grow">{p.label}</span>
          {p.key === value && <Icon name="check" size={14} />}
        </MenuItem>
      ))}
    </Menu>
  );
}

export function KindBadge({ def, onClick, buttonRef, placeholder, compact, pressed, expanded, tabIndex }: {
  def?: KindDef | null; onClick?: () => void; buttonRef?: RefObject<HTMLButtonElement | null>; placeholder?: string; compact?: boolean;
  tabIndex?: number;
  pressed?: boolean;
  /** Whether the picker it opens is open. */
  expanded?: boolean;
}) {
  const color = def ? safeColor(def.color) : undefined;
  return (
    <button
      ref={buttonRef as RefObject<HTMLButtonElement>}
      type="button"
      className={classNames('kind-badge', !def && 'empty', onClick && 'clickable', compact && 'compact')}
      tabIndex={tabIndex}
      style={color ? {
        '--kind': color,
        borderColor: `color-mix(in srgb, ${color} 55%, transparent)`,
        background: `color-mix(in srgb, ${color} 13%, transparent)`,
      } as CSSProperties : undefined}
      title={def ? `Type: ${shownTitle(def.label)} · listed under “${shownTitle(def.section)}” in reports${pressed === undefined ? ' (click to change)' : ''}` : 'Set a type'}
      aria-pressed={pressed}
      {...pickerOpener(expanded)}
      onClick={(e) => { e.stopPropagation(); onClick?.(); }}
    >
      {def ? `[${shownTitle(def.label)}]` : (placeholder ?? '[ + Type ]')}
    </button>
  );
}

export function KindMenu({ kinds, value, onPick, onManage }: {
  kinds: KindDef[]; value: string | null; onPick: (id: string | null) => void; onManage?: () => void;
}) {
  return (
    <Menu label="Type">
      {kinds.map((k) => (
        <MenuItem key={k.id} checked={k.id === value} className={classNames(k.id === value && 'sel')} onClick={() => onPick(k.id)}>
          <span className="kind-text" style={{ '--kind': safeColor(k.color) } as CSSProperties}>[{shownTitle(k.label)}]</span>
          <span className="grow muted">→ {shownTitle(k.section)}</span>
          {k.id === value && <Icon name="check" size={14} />}
        </MenuItem>
      ))}
      <MenuItem checked={value === null} className={classNames(value === null && 'sel')} onClick={() => onPick(null)}>
        <span className="kind-text muted">[ – ]</span>
        <span className="grow">No type</span>
        {value === null && <Icon name="check" size={14} />}
      </MenuItem>
      {onManage && (
        <>
          <MenuSep />
          <MenuItem onClick={onManage}>
            <Icon name="edit" size={15} />
            <span className="grow">Edit types…</span>
          </MenuItem>
        </>
      )}
    </Menu>
  );
}

/** The head of a side panel: its icon and title, the board it is about, and a close button. */
export function PanelHead({ icon, title, boardName, onClose }: {
  icon: string; title: string; boardName?: string; onClose: () => void;
}) {
  const titleId = useDialogTitleId();
  return (
    <div className="panel-head">
      <Icon name={icon} size={18} />
      <h2 className="panel-title" id={titleId}>{title}</h2>
      {boardName !== undefined ? (
        <>
          <span className="muted">·</span>
          <span className="muted grow panel-board">{boardName}</span>
        </>
      ) : (
        <span className="grow" />
      )}
      <button type="button" className="icon-btn sm" aria-label="Close" onClick={onClose}>
        <Icon name="close" size={16} />
      </button>
    </div>
  );
}
