// The Board tab of the settings: name, owner, accent colour, background and
// deletion of the board.
import { useRef, useState, type ChangeEvent } from 'react';
import { apiCall, apiPath, errorText } from '../bridge';
import {
  ACCENT_COLORS, BACKGROUND_PRESETS, backgroundCss, classNames, inkColor, isManagerRole, safeColor, shownTitle,
} from '../helpers';
import { Icon } from '../icons';
import { useStore } from '../store';
import type { Background, Board } from '../types';
import { InlineInput, confirmDialog } from '../ui';
import { encodeBackgroundImage } from './backgroundImage';

const DEFAULT_CUSTOM_BG = '#2a3446';
const FULL_HEX = /^#[0-9a-fA-F]{6}$/;

/** The question asked before the board changes owner. */
export function ownerQuestion(boardName: string, target: number | null, orgName: string, losing: string[]) {
  if (target === null) {
    return {
      title: `Make “${boardName}” private?`,
      message: `It will become your private board.${losing.length > 0
        ? ` ${losing.join(', ')} will lose access (you can invite them again).` : ''}`,
      confirmLabel: 'Make private',
      danger: losing.length > 0,
    };
  }
  const lose = losing.length === 1 ? "isn't a member and will lose" : "aren't members and will lose";
  return {
    title: `Move “${boardName}” to ${orgName}?`,
    message: `Everyone in ${orgName} will be able to open it at their organization level.${losing.length > 0
      ? ` ${losing.join(', ')} ${lose} access.` : ''}`,
    confirmLabel: 'Move board',
    danger: losing.length > 0,
  };
}

export function OwnerField({ board }: { board: Board }) {
  const { meta, view, refresh, notify } = useStore();
  const [busy, setBusy] = useState(false);
  if (!meta) return null;
  const isOrg = meta.scope === 'org';
  const current = isOrg && meta.org_id !== null ? String(meta.org_id) : '';
  const targets = view.orgs.filter((o) => isManagerRole(o.role));
  const ownOrg = isOrg ? view.orgs.find((o) => o.id === meta.org_id) : undefined;
  const canChange = isOrg ? ownOrg !== undefined && isManagerRole(ownOrg.role) : meta.role === 'owner';
  const privateMine = !isOrg && meta.role === 'owner';

  const move = async (value: string) => {
    if (value === current) return;
    const target = value === '' ? null : Number(value);
    const orgName = shownTitle(view.orgs.find((o) => o.id === target)?.name ?? 'the organization');
    const boardName = shownTitle(board.name);
    const path = apiPath('boards', board.id, 'owner');
    setBusy(true);
    try {
      const dry = await apiCall<{ losing?: string[] } | null>('PATCH', path, { org_id: target, dry_run: true });
      const losing = Array.isArray(dry?.losing) ? dry.losing.map(String) : [];
      if (!(await confirmDialog(ownerQuestion(boardName, target, orgName, losing)))) return;
      await apiCall('PATCH', path, { org_id: target });
      await refresh();
      notify(target === null
        ? `“${boardName}” is now your private board.`
        : `“${boardName}” now belongs to ${orgName}.`);
    } catch (e) {
      notify(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="field">
      <span>Belongs to</span>
      {canChange ? (
        <>
          <select aria-label="Belongs to" value={current} disabled={busy} onChange={(e) => move(e.target.value)}>
            <option value="">{privateMine ? 'Private (just you)' : 'Private (moves to you)'}</option>
            {targets.map((o) => <option key={o.id} value={String(o.id)}>{shownTitle(o.name)}</option>)}
            {isOrg && !targets.some((o) => String(o.id) === current) && (
              <option value={current}>{shownTitle(meta.org_name ?? '')}</option>
            )}
          </select>
          {targets.length === 0 && !isOrg && (
            <p className="hint">Create an organization from your account menu to move boards into it.</p>
          )}
        </>
      ) : (
        <p className="muted">{isOrg ? shownTitle(meta.org_name ?? '') : `Private · owned by ${shownTitle(meta.owner_name ?? 'someone else')}`}</p>
      )}
    </div>
  );
}

export function BackgroundPicker({ board }: { board: Board }) {
  const { act, notify, meta, readOnly } = useStore();
  const [uploading, setUploading] = useState(false);
  const file = useRef<HTMLInputElement>(null);
  const bg = board.background;
  const isImage = bg?.kind === 'image';
  const isColor = bg?.kind === 'color';
  const path = apiPath('boards', board.id, 'background');

  const choose = (next: Background | null) => {
    // The stored image goes once the board no longer shows it; its failure does not matter.
    if (isImage) apiCall('DELETE', path).catch(() => {});
    act({ type: 'set_board_background', background: next });
  };

  const upload = async (e: ChangeEvent<HTMLInputElement>) => {
    const input = e.currentTarget;
    const chosen = input.files?.[0];
    if (!chosen) return;
    if (!meta) {
      notify('Wait for this board to finish syncing, then try again.');
      input.value = '';
      return;
    }
    setUploading(true);
    try {
      const image = await encodeBackgroundImage(chosen);
      const reply = await apiCall<{ url: string }>('POST', path, { image });
      await act({ type: 'set_board_background', background: { kind: 'image', value: reply.url } });
    } catch (err) {
      notify(errorText(err));
    } finally {
      setUploading(false);
      input.value = '';
    }
  };

  const customColor = isColor ? safeColor(bg.value, DEFAULT_CUSTOM_BG) : DEFAULT_CUSTOM_BG;
  const imageCss = isImage ? backgroundCss(bg) : null;
  return (
    <div className="field">
      <span>Background</span>
      <div className="bg-grid">
        <button type="button" className={classNames('bg-opt none', !bg && 'sel')} title="Plain" disabled={readOnly}
          onClick={() => choose(null)}>
          Plain
        </button>
        {BACKGROUND_PRESETS.map((p) => {
          const sel = bg?.kind === 'preset' && bg.value === p.id;
          return (
            <button key={p.id} type="button" className={classNames('bg-opt', sel && 'sel')} title={p.label}
              aria-label={p.label} style={{ background: p.css }} disabled={readOnly}
              onClick={() => choose({ kind: 'preset', value: p.id })}>
              {sel && <Icon name="check" size={16} />}
            </button>
          );
        })}
        <label className={classNames('bg-opt custom', isColor && 'sel')} title="Custom color…"
          style={isColor ? { background: customColor, color: inkColor(customColor) } : undefined}>
          <input type="color" aria-label="Custom background color" disabled={readOnly}
            value={FULL_HEX.test(customColor) ? customColor : DEFAULT_CUSTOM_BG}
            onChange={(e) => { if (FULL_HEX.test(e.target.value)) choose({ kind: 'color', value: e.target.value }); }} />
          <Icon name={isColor ? 'check' : 'plus'} size={16} />
        </label>
        <button type="button" className={classNames('bg-opt image', isImage && 'sel')} title="Upload an image"
          style={imageCss ? { background: imageCss } : undefined} disabled={readOnly || uploading}
          onClick={() => file.current?.click()}>
          {uploading ? 'Uploading…' : <><Icon name="image" size={15} /> {isImage ? 'Replace' : 'Image'}</>}
        </button>
        <input ref={file} type="file" hidden accept="image/png,image/jpeg,image/webp" aria-label="Background image"
          onChange={upload} />
      </div>
      <p className="hint">
        Everyone on this board sees the same background. Images are resized and stored on Halvane Cloud.
      </p>
    </div>
  );
}

export function BoardTab({ board }: { board: Board }) {
  const { act, meta, setPanel } = useStore();
  const canDelete = !meta || meta.role === 'owner';
  const remove = async () => {
    const ok = await confirmDialog({
      title: `Delete board “${shownTitle(board.name)}”?`,
      message: "All of its lists, cards and automations will be permanently deleted. This can't be undone.",
      confirmLabel: 'Delete board',
      danger: true,
    });
    if (!ok) return;
    act({ type: 'delete_board' });
    setPanel(null);
  };
  return (
    <>
      <h3>Board</h3>
      <label className="field">
        <span>Name</span>
        <InlineInput className="text-in" value={board.name} onCommit={(name) => act({ type: 'rename_board', name })} />
      </label>
      <OwnerField board={board} />
      <div className="field">
        <span>Accent color</span>
        <div className="swatches">
          {ACCENT_COLORS.map((a) => (
            <button key={a.key} type="button" className={classNames('swatch lg', board.color === a.key && 'sel')}
              title={a.label} aria-label={a.label} style={{ background: a.swatch, color: inkColor(a.swatch) }}
              onClick={() => act({ type: 'set_board_color', color: a.key })}>
              {board.color === a.key && <Icon name="check" size={14} />}
            </button>
          ))}
        </div>
      </div>
      <BackgroundPicker board={board} />
      <div className="danger-zone">
        <div className="grow">
          <b>Delete this board</b>
          <p className="muted sm">Removes all lists, cards and automations permanently.</p>
        </div>
        <button type="button" className="btn danger" disabled={!canDelete}
          title={canDelete ? undefined : "Only the board's owner can delete it"} onClick={remove}>
          <Icon name="trash" size={14} /> Delete board
        </button>
      </div>
    </>
  );
}
