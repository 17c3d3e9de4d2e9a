// The report: typed cards grouped by kind and section, as Markdown.
import { useMemo, useRef, useState, type CSSProperties } from 'react';
import { cardKey, safeColor, shownTitle } from '../helpers';
import { Icon } from '../icons';
import { useStore } from '../store';
import { Modal, PanelHead, useFocusStaysInList } from '../ui';
import { DEFAULT_REPORT_OPTIONS, buildReport, type ReportOptions } from './report';
import './panels.css';

/** Writes the text to the system clipboard; false when the web view refuses. */
async function copyText(text: string): Promise<boolean> {
  try {
    if (!navigator.clipboard) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export function ReportPanel() {
  const { board, setPanel, notify, act, openCard } = useStore();
  const [o, setO] = useState<ReportOptions>(DEFAULT_REPORT_OPTIONS);
  const report = useMemo(() => buildReport(board, o), [board, o]);
  const set = (patch: Partial<ReportOptions>) => setO((cur) => ({ ...cur, ...patch }));

  const copy = async () => {
    notify((await copyText(report.text)) ? 'Report copied to clipboard' : "Couldn't access the clipboard");
  };

  // A card marked with a type leaves the untyped list: the focus goes to the next one's.
  const side = useRef<HTMLDivElement>(null);
  useFocusStaysInList(side, '.pn-untyped-row');
  return (
    <Modal wide className="pn-modal" onClose={() => setPanel(null)}>
      <PanelHead icon="text" title="Report" boardName={shownTitle(board.name)} onClose={() => setPanel(null)} />
      <div className="pn-grid">
        <div className="pn-side" ref={side}>
          <label className="field">
            <span>Title</span>
            <input className="text-in" placeholder="e.g. v1.4.0 or October tickets" value={o.title}
              onChange={(e) => set({ title: e.target.value })} />
          </label>
          <label className="field">
            <span>Include cards from</span>
            <select aria-label="Include cards from" value={o.source} onChange={(e) => set({ source: e.target.value })}>
              <option value="completed">Completed cards</option>
              <option value="all">All cards</option>
              <optgroup label="A single list">
                {board.lists.filter((l) => !l.archived).map((l) => <option key={l.id} value={l.id}>{shownTitle(l.name)}</option>)}
              </optgroup>
            </select>
          </label>
          <label className="check-line">
            <input type="checkbox" checked={o.showIds} onChange={(e) => set({ showIds: e.target.checked })} />
            <span>Show card IDs ({board.key}-12)</span>
          </label>
          <label className="check-line">
            <input type="checkbox" checked={o.includeArchived}
              onChange={(e) => set({ includeArchived: e.target.checked })} />
            <span>Include archived cards</span>
          </label>
          <label className="check-line">
            <input type="checkbox" checked={o.otherUntyped} onChange={(e) => set({ otherUntyped: e.target.checked })} />
            <span>List cards without a type under “Other”</span>
          </label>
          {report.groups.length > 0 && (
            <div className="pn-counts">
              {report.groups.map((g) => (
                <span key={g.kind.id} className="kind-text" style={{ '--kind': safeColor(g.kind.color) } as CSSProperties}>
                  [{shownTitle(g.kind.label)}] {g.cards.length}
                </span>
              ))}
            </div>
          )}
          {report.untyped.length > 0 && (
            <div className="pn-untyped">
              <div className="pn-untyped-head">No type yet · {report.untyped.length}</div>
              {report.untyped.map((c) => (
                <div key={c.id} className="pn-untyped-row">
                  <button type="button" className="link-btn pn-title" title="Open card" onClick={() => openCard(c.id)}>
                    <span className="card-key">{cardKey(board.key, c)}</span> {shownTitle(c.title)}
                  </button>
                  <div className="pn-assign">
                    {board.kinds.map((k) => (
                      <button key={k.id} type="button" className="kind-mini" title={`Mark as [${shownTitle(k.label)}]`}
                        style={{ '--kind': safeColor(k.color) } as CSSProperties}
                        onClick={() => { act({ type: 'set_kind', card_id: c.id, kind: k.id }); }}>
                        {shownTitle(k.label)}
                      </button>
                    ))}
                  </div>
                </div>
              ))}
            </div>
          )}
        </div>
        <div className="pn-out">
          <pre className="pn-preview">
            {report.hasSection ? report.text : 'No cards with a type match these settings yet.'}
          </pre>
          <div className="row gap">
            <button type="button" className="btn primary" disabled={!report.hasSection} onClick={copy}>
              <Icon name="copy" size={15} /> Copy as Markdown
            </button>
            <span className="hint">Paste into release notes, tickets, email, Slack…</span>
          </div>
        </div>
      </div>
    </Modal>
  );
}
