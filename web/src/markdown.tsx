// The page's own small Markdown subset for descriptions, comments and release
// notes. Everything it emits is built here from escaped text, so no input can
// produce markup of its own.
import { useCallback, useLayoutEffect, useMemo, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { openExternal } from './bridge';
import { classNames, cutText } from './helpers';
import { useFocusMade } from './ui';

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

// An address stops at white space, a double quote (escaped as &quot;), an
// escaped "<" or ">" and, inside a link, at ")"; so it can never leave its
// attribute nor carry angle brackets.
const ADDRESS = String.raw`https?:\/\/(?:(?!&quot;|&lt;|&gt;)[^\s)<>"])+`;
const ADDRESS_RUN = new RegExp(ADDRESS, 'y');
const BARE_RE = new RegExp(String.raw`(^|[\s(])(https?:\/\/(?:(?!&quot;|&lt;|&gt;)[^\s<)"])+)`, 'g');

// True when the tags in a piece of emitted HTML open and close in order, so
// wrapping it in another element cannot cross an element made earlier.
function balanced(html: string): boolean {
  const open: string[] = [];
  for (const m of html.matchAll(/<(\/?)([a-z0-9]+)[^>]*>/g)) {
    if (m[2] === 'br') continue;
    if (!m[1]) open.push(m[2]);
    else if (open.pop() !== m[2]) return false;
  }
  return open.length === 0;
}

/**
 * The link rule, "[label](address)", where the label runs from a "[" to the
 * next "]" and the address ends at a ")": each match is replaced by `link`'s
 * text, or kept when that is null. A "[" tried at every position would read
 * to the line's end from each one (minutes for a long line of "["), so the
 * line is read once: every "[" before one "]" shares that "]" and fails with
 * it, and a run of address characters that does not end at ")" fails every
 * "]" inside it too.
 */
function replaceLinks(line: string, link: (label: string, href: string) => string | null): string {
  let out = '';
  let copied = 0;
  let at = 0;
  let failedUntil = 0; // a "]" before this position is known to fail
  for (;;) {
    const open = line.indexOf('[', at);
    if (open < 0) break;
    const close = line.indexOf(']', open + 1);
    if (close < 0) break;
    at = close + 1;
    if (close === open + 1 || close < failedUntil || !line.startsWith('](', close)) continue;
    ADDRESS_RUN.lastIndex = close + 2;
    if (!ADDRESS_RUN.test(line)) continue;
    const end = ADDRESS_RUN.lastIndex;
    if (line[end] !== ')') {
      failedUntil = end - 1;
      continue;
    }
    const replaced = link(line.slice(open + 1, close), line.slice(close + 2, end));
    out += line.slice(copied, open) + (replaced ?? line.slice(open, end + 1));
    copied = end + 1;
    at = end + 1;
  }
  return out + line.slice(copied);
}

/** Inline rules on one already escaped line. */
export function inlineMarkdown(line: string): string {
  let out = line.replace(/`([^`]+)`/g, '<code>$1</code>');
  out = out.replace(/\*\*([^*]+)\*\*/g, (m, inner: string) =>
    balanced(inner) ? `<strong>${inner}</strong>` : m);
  out = out.replace(/(^|[^*])\*([^*\s][^*]*)\*/g, (m, before: string, inner: string) =>
    balanced(inner) ? `${before}<em>${inner}</em>` : m);
  // Links are cut out before the bare-address rule so an address already
  // inside an anchor is not linked a second time.
  const anchors: string[] = [];
  const hold = (html: string) => `\u0000${anchors.push(html) - 1}\u0000`;
  out = replaceLinks(out, (label, href) =>
    (balanced(label) ? hold(`<a href="${href}" data-ext>${label}</a>`) : null));
  out = out.replace(BARE_RE, (_m, before: string, href: string) =>
    before + hold(`<a href="${href}" data-ext>${href}</a>`));
  // NUL cannot occur in escaped text, so it marks the links held aside.
  // eslint-disable-next-line no-control-regex
  return out.replace(/\u0000(\d+)\u0000/g, (_m, i: string) => anchors[Number(i)]);
}

const FENCE = /^```/;
const BULLET = /^\s*[-*] (.*)$/;
const NUMBERED = /^\s*\d+\. (.*)$/;
const HEADING = /^#{1,3} (.*)$/;
const BLANK = /^\s*$/;

function highlightMentions(html: string, names: string[]): string {
  const escaped = names.filter((n) => n.length > 0).map(escapeHtml).sort((a, b) => b.length - a.length);
  if (escaped.length === 0) return html;
  const alternatives = escaped.map((n) => n.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('|');
  const re = new RegExp(`@(?:${alternatives})(?![\\p{L}\\p{N}_])`, 'giu');
  // Only text between tags is touched: a name inside an attribute (an
  // address) stays as it is.
  return html.replace(/(^|>)([^<]*)/g, (_m, open: string, text: string) =>
    open + text.replace(re, (m) => `<span class="mention">${m}</span>`));
}

export function markdownToHtml(text: string, names: string[] = []): string {
  const lines = escapeHtml(text ?? '').split('\n');
  const blocks: string[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (FENCE.test(line)) {
      const body: string[] = [];
      i++;
      while (i < lines.length && !FENCE.test(lines[i])) body.push(lines[i++]);
      i++;
      blocks.push(`<pre><code>${body.join('\n')}</code></pre>`);
    } else if (BULLET.test(line) || NUMBERED.test(line)) {
      const re = BULLET.test(line) ? BULLET : NUMBERED;
      const tag = re === BULLET ? 'ul' : 'ol';
      const items: string[] = [];
      let m: RegExpMatchArray | null;
      while (i < lines.length && (m = lines[i].match(re))) {
        items.push(`<li>${inlineMarkdown(m[1])}</li>`);
        i++;
      }
      blocks.push(`<${tag}>${items.join('')}</${tag}>`);
    } else if (HEADING.test(line)) {
      blocks.push(`<h4>${inlineMarkdown(line.match(HEADING)![1])}</h4>`);
      i++;
    } else if (BLANK.test(line)) {
      i++;
    } else {
      const para: string[] = [];
      while (i < lines.length) {
        const l = lines[i];
        if (BLANK.test(l) || FENCE.test(l) || BULLET.test(l) || NUMBERED.test(l) || HEADING.test(l)) break;
        para.push(inlineMarkdown(l));
        i++;
      }
      blocks.push(`<p>${para.join('<br/>')}</p>`);
    }
  }
  return highlightMentions(blocks.join(''), names);
}

export interface MarkdownViewProps { text: string; className?: string; mentions?: string[] }

/**
 * How much of a text is formatted: the renderer and the page's layout cost
 * grow with the text, and a collaborator may store megabytes. A longer text
 * shows this much formatted and offers the whole as plain text.
 */
export const MARKDOWN_SHOWN = 100 * 1024;

/**
 * Formatted text whose links open in the system browser, never in the page.
 * Of a text longer than MARKDOWN_SHOWN, the first part is formatted and
 * "Show all" shows the whole text, as it is, in a scrolling box.
 */
export function MarkdownView({ text, className, mentions }: MarkdownViewProps) {
  const shown = useShowWhole(text);
  const long = text.length > MARKDOWN_SHOWN;
  // Rendered again only when the text or the names change, not at every View.
  const names = JSON.stringify(mentions ?? []);
  const html = useMemo(
    () => markdownToHtml(long ? cutText(text, MARKDOWN_SHOWN) : text, JSON.parse(names) as string[]),
    [text, long, names],
  );
  const onClick = useCallback((e: MouseEvent<HTMLDivElement>) => {
    const anchor = (e.target as Element).closest?.('a');
    if (!anchor || !e.currentTarget.contains(anchor)) return;
    e.preventDefault();
    const href = anchor.getAttribute('href');
    if (href) openExternal(href).catch(() => {});
  }, []);
  if (long && shown.whole) return <WholeText text={text} className={className} takeFocus={shown.takeFocus} />;
  return (
    <>
      <div
        className={classNames('md', className)}
        onClick={onClick}
        onAuxClick={(e) => e.preventDefault()}
        dangerouslySetInnerHTML={{ __html: html }}
      />
      {long && (
        <ShowAll onShowAll={shown.show}>
          Only the first {MARKDOWN_SHOWN / 1024} KiB of this text are shown formatted.
        </ShowAll>
      )}
    </>
  );
}

/**
 * Whether `text` is shown whole; `show` (its "Show all") shows it so, and the
 * box of the whole text then takes the focus from the button that goes.
 * Another text starts cut again.
 */
export function useShowWhole(text: string) {
  const [wholeOf, setWholeOf] = useState<string | null>(null);
  const whole = wholeOf === text;
  const made = useFocusMade([whole ? 'whole' : 'part']);
  const show = () => { made.expect(['part']); setWholeOf(text); };
  return { whole, show, takeFocus: made.made('whole') };
}

/** How much of a whole text one block of its box holds. */
export const WHOLE_CHUNK = 16 * 1024;

/**
 * A whole long text as it is, in a box that scrolls. The text goes in blocks
 * of WHOLE_CHUNK characters that the web view lays out only once they come
 * near the box's view (the stylesheet's content-visibility): laid out whole,
 * megabytes of text took the window tens of seconds.
 */
export function WholeText({ text, className, takeFocus = false }: { text: string; className?: string; takeFocus?: boolean }) {
  const box = useRef<HTMLPreElement>(null);
  useLayoutEffect(() => { if (takeFocus) box.current?.focus(); }, [takeFocus]);
  const chunks = useMemo(() => {
    const out: string[] = [];
    for (let at = 0; at < text.length;) {
      const chunk = cutText(text.slice(at, at + WHOLE_CHUNK + 1), WHOLE_CHUNK);
      out.push(chunk);
      at += chunk.length;
    }
    return out;
  }, [text]);
  return (
    <pre ref={box} className={classNames('md-whole', className)} tabIndex={0} aria-label="The whole text">
      {chunks.map((chunk, i) => <span key={i}>{chunk}</span>)}
    </pre>
  );
}

/** The note under the first part of a long text, with its "Show all". */
export function ShowAll({ onShowAll, children }: { onShowAll: () => void; children: ReactNode }) {
  return (
    <p className="md-more">
      {children}{' '}
      <button type="button" className="link-btn" onClick={onShowAll}>Show all</button>
    </p>
  );
}
