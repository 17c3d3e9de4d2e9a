// Floating panels, dialogs, in-place fields, swatches and the confirm dialog.
import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { useRef, useState } from 'react';
import {
  ColorSwatches, ConfirmHost, ContextMenu, FlyoutRow, InlineInput, Menu, MenuItem, MenuSep, Modal, Popover, PriorityMenu,
  confirmDialog, placePopover, useDialogTitleId,
} from '../src/ui';
import { Icon } from '../src/icons';

const WIN = { width: 1000, height: 800 };

describe('placePopover', () => {
  it.each([
    ['below its anchor', { left: 100, right: 140, top: 100, bottom: 130 }, 200, 'left', { left: 100, top: 136 }],
    ['above when the bottom is near', { left: 100, right: 140, top: 700, bottom: 730 }, 200, 'left', { left: 100, top: 494 }],
    ['pulled left at the right edge', { left: 900, right: 940, top: 100, bottom: 130 }, 200, 'left', { left: 712, top: 136 }],
    ['right-aligned, kept 8 px from the left', { left: 10, right: 60, top: 100, bottom: 130 }, 200, 'right', { left: 8, top: 136 }],
    ['at the top when there is no room above either', { left: 0, right: 40, top: 100, bottom: 130 }, 700, 'left', { left: 8, top: 8 }],
  ] as const)('%s', (_name, anchor, height, align, want) => {
    expect(placePopover(anchor, height, 280, align, WIN)).toEqual(want);
  });
});

function PopoverInDialog({ onDialogClose, onPopoverClose }: { onDialogClose: () => void; onPopoverClose: () => void }) {
  const anchor = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(true);
  return (
    <Modal onClose={onDialogClose}>
      <button ref={anchor}>anchor</button>
      {open && <Popover anchor={anchor} title="Tags" onClose={() => { onPopoverClose(); setOpen(false); }}>body</Popover>}
    </Modal>
  );
}

describe('dismissing', () => {
  it('closes only the popover on the first Escape and the dialog on the second', () => {
    const dialog = vi.fn();
    const popover = vi.fn();
    render(<PopoverInDialog onDialogClose={dialog} onPopoverClose={popover} />);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect([popover.mock.calls.length, dialog.mock.calls.length]).toEqual([1, 0]);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect([popover.mock.calls.length, dialog.mock.calls.length]).toEqual([1, 1]);
  });

  it('closes a popover on a press outside, not inside it or on its anchor', () => {
    const popover = vi.fn();
    render(<PopoverInDialog onDialogClose={() => {}} onPopoverClose={popover} />);
    fireEvent.mouseDown(screen.getByText('body'));
    fireEvent.mouseDown(screen.getByText('anchor'));
    expect(popover).not.toHaveBeenCalled();
    fireEvent.mouseDown(document.body);
    expect(popover).toHaveBeenCalledTimes(1);
  });

  it('keeps a context menu inside the window and closes it on resize', () => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue(
      { width: 230, height: 300, top: 0, left: 0, right: 230, bottom: 300, x: 0, y: 0, toJSON() {} });
    const close = vi.fn();
    render(<ContextMenu x={window.innerWidth - 5} y={window.innerHeight - 5} onClose={close}>menu</ContextMenu>);
    const panel = screen.getByText('menu');
    expect([panel.style.left, panel.style.top]).toEqual([
      `${window.innerWidth - 230 - 8}px`, `${window.innerHeight - 300 - 8}px`]);
    fireEvent(window, new Event('resize'));
    expect(close).toHaveBeenCalled();
  });
});

describe('InlineInput', () => {
  function setup() {
    const commit = vi.fn();
    render(<InlineInput value="Backlog" onCommit={commit} />);
    const input = screen.getByRole('textbox') as HTMLInputElement;
    fireEvent.focus(input);
    return { commit, input };
  }

  it.each([
    ['', 'Backlog'],
    ['  Backlog ', 'Backlog'],
  ])('commits nothing for %j and shows the value again', (typed, shown) => {
    const { commit, input } = setup();
    fireEvent.change(input, { target: { value: typed } });
    fireEvent.blur(input);
    expect(commit).not.toHaveBeenCalled();
    expect(input.value).toBe(shown);
  });

  it('puts the old text back on Escape', () => {
    const { commit, input } = setup();
    fireEvent.change(input, { target: { value: 'Doing' } });
    fireEvent.keyDown(input, { key: 'Escape' });
    fireEvent.blur(input);
    expect(commit).not.toHaveBeenCalled();
    expect(input.value).toBe('Backlog');
  });

  it('commits the text as typed once', () => {
    const { commit, input } = setup();
    fireEvent.change(input, { target: { value: ' Doing ' } });
    fireEvent.blur(input);
    expect(commit.mock.calls).toEqual([[' Doing ']]);
  });
});

describe('ColorSwatches', () => {
  it('reports a picked custom colour once, 350 ms after the last move', () => {
    vi.useFakeTimers();
    const change = vi.fn();
    render(<ColorSwatches value="#ef5b5b" onChange={change} />);
    const picker = screen.getByLabelText('Custom color');
    fireEvent.change(picker, { target: { value: '#111111' } });
    act(() => { vi.advanceTimersByTime(300); });
    fireEvent.change(picker, { target: { value: '#222222' } });
    act(() => { vi.advanceTimersByTime(349); });
    expect(change).not.toHaveBeenCalled();
    act(() => { vi.advanceTimersByTime(1); });
    expect(change.mock.calls).toEqual([['#222222']]);
    vi.useRealTimers();
  });
});

describe('confirmDialog', () => {
  it('answers false at once without a host', async () => {
    await expect(confirmDialog({ title: 'Delete?' })).resolves.toBe(false);
  });

  it('answers the first request false when a second arrives', async () => {
    render(<ConfirmHost />);
    let first!: Promise<boolean>;
    let second!: Promise<boolean>;
    act(() => { first = confirmDialog({ title: 'One' }); });
    act(() => { second = confirmDialog({ title: 'Two', confirmLabel: 'Go' }); });
    await expect(first).resolves.toBe(false);
    expect(screen.getByRole('alertdialog', { name: 'Two' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Go' }));
    await expect(second).resolves.toBe(true);
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it.each([
    [false, true],
    [true, false],
  ])('Enter on a request with danger %s answers %s', async (danger, want) => {
    render(<ConfirmHost />);
    let answer!: Promise<boolean>;
    act(() => { answer = confirmDialog({ title: 'Delete the list?', danger }); });
    fireEvent.keyDown(window, { key: 'Enter' });
    await expect(answer).resolves.toBe(want);
  });
});

describe('Icon', () => {
  it('draws nothing for an unknown name', () => {
    const { container } = render(<><Icon name="nope" /><Icon name="bell" size={20} /></>);
    expect(container.querySelectorAll('svg')).toHaveLength(1);
    expect(container.querySelector('svg')!.getAttribute('width')).toBe('20');
  });
});

// A page with something to return to, and a dialog or popover opened from it.
function Opener({ kind }: { kind: 'modal' | 'popover' }) {
  const anchor = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  return (
    <>
      <button ref={anchor} onClick={() => setOpen(true)}>open</button>
      <button>behind</button>
      {open && kind === 'modal' && (
        <Modal onClose={() => setOpen(false)}>
          <DialogTitled />
          <button>first</button>
          <input aria-label="middle" />
          <button>last</button>
        </Modal>
      )}
      {open && kind === 'popover' && (
        <Popover anchor={anchor} title="Priority" onClose={() => setOpen(false)}>
          <div className="menu">
            <button>None</button>
            <button className="sel">Low</button>
            <button>High</button>
          </div>
        </Popover>
      )}
    </>
  );
}

function DialogTitled() {
  return <h2 id={useDialogTitleId()}>Settings</h2>;
}

describe('focus of dialogs and popovers', () => {
  const tab = (shift = false) => fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey: shift });

  it('moves the focus into a dialog, keeps Tab inside, makes the page inert and gives the focus back', () => {
    const { container } = render(<Opener kind="modal" />);
    const open = screen.getByText('open');
    open.focus();
    fireEvent.click(open);
    const dialog = screen.getByRole('dialog');
    expect(document.activeElement).toBe(screen.getByText('first'));
    expect(container.hasAttribute('inert')).toBe(true);
    expect(dialog.getAttribute('aria-labelledby')).toBe(screen.getByText('Settings').id);
    // Tab from the last control wraps to the first, Shift+Tab from the first to the last.
    screen.getByText('last').focus();
    tab();
    expect(document.activeElement).toBe(screen.getByText('first'));
    tab(true);
    expect(document.activeElement).toBe(screen.getByText('last'));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(container.hasAttribute('inert')).toBe(false);
    expect(document.activeElement).toBe(open);
  });

  it('gives the focus to the first control of the page\'s bar when what opened a dialog has gone meanwhile', () => {
    function Chip() {
      const [count, setCount] = useState(1);
      const [open, setOpen] = useState(false);
      return (
        <>
          <header><button>menu</button>{count > 0 && <button onClick={() => setOpen(true)}>1 invite</button>}</header>
          {open && (
            <Modal onClose={() => setOpen(false)}>
              <DialogTitled />
              <button onClick={() => setCount(0)}>Accept</button>
            </Modal>
          )}
        </>
      );
    }
    render(<Chip />);
    const chip = screen.getByText('1 invite');
    chip.focus();
    fireEvent.click(chip);
    fireEvent.click(screen.getByText('Accept'));
    expect(screen.queryByText('1 invite')).toBeNull();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(screen.getByText('menu'));
  });

  it('leaves the focus where a control of the dialog took it on opening', () => {
    render(<Modal onClose={() => {}}><DialogTitled /><button>x</button><input aria-label="name" autoFocus /></Modal>);
    expect(document.activeElement).toBe(screen.getByLabelText('name'));
  });

  it('lets a confirmation over a dialog make the dialog inert until it is answered', async () => {
    render(<><Modal onClose={() => {}}><DialogTitled /><button>keep</button></Modal><ConfirmHost /></>);
    const keep = screen.getByText('keep');
    keep.focus();
    let answer: Promise<boolean> = Promise.resolve(false);
    act(() => { answer = confirmDialog({ title: 'Sure?' }); });
    const scrims = document.querySelectorAll('.scrim');
    expect(scrims[0].hasAttribute('inert')).toBe(true);
    expect(document.activeElement).toBe(screen.getByText('Confirm'));
    fireEvent.click(screen.getByText('Cancel'));
    await act(async () => { await answer; });
    expect(document.querySelector('.scrim')!.hasAttribute('inert')).toBe(false);
    expect(document.activeElement).toBe(keep);
  });

  it('focuses the chosen entry of a popover menu, moves with the arrows, and gives the focus back to the anchor', () => {
    render(<Opener kind="popover" />);
    const open = screen.getByText('open');
    open.focus();
    fireEvent.click(open);
    expect(screen.getByRole('dialog', { name: 'Priority' })).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByText('Low'));
    const key = (k: string) => fireEvent.keyDown(document.activeElement!, { key: k });
    key('ArrowDown');
    expect(document.activeElement).toBe(screen.getByText('High'));
    key('ArrowDown');
    expect(document.activeElement).toBe(screen.getByText('None'));
    key('End');
    expect(document.activeElement).toBe(screen.getByText('High'));
    key('ArrowUp');
    expect(document.activeElement).toBe(screen.getByText('Low'));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(open);
  });
});

// A button that opens a menu at a point, with a flyout, as a click opens it.
function MenuOpener() {
  const [open, setOpen] = useState(false);
  const [flyout, setFlyout] = useState<string | null>(null);
  return (
    <>
      <button onClick={() => setOpen(true)}>open</button>
      {open && (
        <ContextMenu x={10} y={10} onClose={() => setOpen(false)}>
          <Menu label="Card">
            <MenuItem>Open</MenuItem>
            <MenuItem disabled>Rename</MenuItem>
            <MenuItem>Duplicate</MenuItem>
            <FlyoutRow id="priority" open={flyout === 'priority'} setOpen={setFlyout} label="Priority">
              <PriorityMenu value="high" onPick={() => {}} />
            </FlyoutRow>
            <MenuSep />
            <MenuItem>Archive</MenuItem>
          </Menu>
        </ContextMenu>
      )}
    </>
  );
}

describe('menus', () => {
  const key = (k: string) => fireEvent.keyDown(document.activeElement!, { key: k });
  const item = (name: string) => screen.getByRole('menuitem', { name });

  it('takes the focus when opened with the pointer, moves past disabled entries with the arrows, Home and End, and gives the focus back on Escape', () => {
    render(<MenuOpener />);
    const open = screen.getByText('open');
    open.focus();
    fireEvent.click(open);
    expect(screen.getByRole('menu', { name: 'Card' })).toBeTruthy();
    expect(document.activeElement).toBe(item('Open'));
    key('ArrowDown');
    expect(document.activeElement).toBe(item('Duplicate'));
    key('End');
    expect(document.activeElement).toBe(item('Archive'));
    key('ArrowDown');
    expect(document.activeElement).toBe(item('Open'));
    key('ArrowUp');
    expect(document.activeElement).toBe(item('Archive'));
    key('Home');
    expect(document.activeElement).toBe(item('Open'));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(open);
  });

  it('opens a flyout on pointing without taking the focus, and on a click or the right arrow with the focus on its chosen entry', () => {
    render(<MenuOpener />);
    fireEvent.click(screen.getByText('open'));
    const row = item('Priority');
    expect(row.getAttribute('aria-haspopup')).toBe('menu');
    fireEvent.mouseEnter(row);
    expect(row.getAttribute('aria-expanded')).toBe('true');
    expect(document.activeElement).toBe(item('Open'));
    fireEvent.click(row);
    const high = screen.getByRole('menuitemradio', { name: 'High' });
    expect(high.getAttribute('aria-checked')).toBe('true');
    expect(screen.getByRole('menuitemradio', { name: 'Low' }).getAttribute('aria-checked')).toBe('false');
    expect(document.activeElement).toBe(high);
    key('ArrowLeft');
    expect(document.activeElement).toBe(row);
    expect(screen.queryByRole('menu', { name: 'Priority' })).toBeNull();
    key('ArrowRight');
    expect(document.activeElement).toBe(screen.getByRole('menuitemradio', { name: 'High' }));
  });

  it('goes from a popover\'s close button to its first or last entry with the arrows', () => {
    render(<Opener kind="popover" />);
    fireEvent.click(screen.getByText('open'));
    act(() => screen.getByRole('button', { name: 'Close' }).focus());
    key('ArrowDown');
    expect(document.activeElement).toBe(screen.getByText('None'));
    act(() => screen.getByRole('button', { name: 'Close' }).focus());
    key('ArrowUp');
    expect(document.activeElement).toBe(screen.getByText('High'));
  });
});
