// A description too long for one text area, held as blocks: each block is a
// stretch of whole lines (a line longer than a block is cut), shown in a text
// area of its own, so that a key lays out one block and never the whole text.
//
// Invariants:
// - The description is the blocks' texts, each followed by its `sep`, in
//   order: joining them gives back every character, line ends as they were.
// - A block's `sep` is the line end that follows it ("\n" or "\r\n"), or ""
//   where a longer line was cut and after the last block; a block's text area
//   never shows the line end between two blocks, so stacked they read as the
//   lines of one field.
// - A block holds at most BLOCK_MAX characters as split; one grown past
//   BLOCK_SPLIT by typing or a paste is split again.
// - A cut never falls inside a surrogate pair, nor just before a line end
//   (the block after it would show an empty line that is not there).

/** Descriptions at least this long are edited as blocks; shorter ones in one text area. */
export const BLOCKED_FROM = 64 * 1024;

/** The most characters a block holds as split. */
export const BLOCK_MAX = 4096;

/** A block grown past this many characters is split again. */
export const BLOCK_SPLIT = 2 * BLOCK_MAX;

export interface Block {
  id: string;
  /** The block's exact text, as split or as last joined or changed by the editor. */
  text: string;
  /** What follows the block in the description: its line end, or "" (a cut line, or the end). */
  sep: string;
}

const isHighSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff;

/** `text` cut into blocks of at most `max` characters, at line ends where a line end is in reach. */
export function splitBlocks(text: string, nextId: () => string, max = BLOCK_MAX): Block[] {
  const out: Block[] = [];
  let start = 0;
  while (text.length - start > max) {
    const nl = text.lastIndexOf('\n', start + max);
    if (nl >= start) {
      const end = nl > start && text.charCodeAt(nl - 1) === 13 ? nl - 1 : nl;
      out.push({ id: nextId(), text: text.slice(start, end), sep: text.slice(end, nl + 1) });
      start = nl + 1;
    } else if (text.charCodeAt(start + max) === 13 && text.charCodeAt(start + max + 1) === 10) {
      // The line ends just out of reach: its "\r\n" follows the block whole.
      out.push({ id: nextId(), text: text.slice(start, start + max), sep: '\r\n' });
      start += max + 2;
    } else {
      // No line end within reach: the line is cut, never between the halves of a pair.
      let end = start + max;
      if (isHighSurrogate(text.charCodeAt(end - 1))) end -= 1;
      out.push({ id: nextId(), text: text.slice(start, end), sep: '' });
      start = end;
    }
  }
  out.push({ id: nextId(), text: text.slice(start), sep: '' });
  return out;
}

/** The description the blocks make, each block's text given by `textOf`. */
export const joinBlocks = (blocks: readonly Block[], textOf: (block: Block) => string): string =>
  blocks.map((b) => textOf(b) + b.sep).join('');

/** What a text area shows of `text`: a text area's value has its line ends as "\n". */
export const shown = (text: string): string => (text.includes('\r') ? text.replace(/\r\n?/g, '\n') : text);

/** The line end new lines take in `text`: that of its first line. */
export function lineEndOf(text: string): string {
  const nl = text.indexOf('\n');
  return nl > 0 && text.charCodeAt(nl - 1) === 13 ? '\r\n' : '\n';
}

/** Where the `n`th character of `shown(text)` starts in `text`. */
function exactIndex(text: string, n: number): number {
  let i = 0;
  for (let k = 0; k < n && i < text.length; k++) i += text.charCodeAt(i) === 13 && text.charCodeAt(i + 1) === 10 ? 2 : 1;
  return i;
}

/**
 * The exact text of a block whose text area, first showing `text`, now shows
 * `value`: the stretches before and after what changed are kept as `text`
 * has them, line ends included; the changed stretch is `value`'s, its new
 * lines ended with `eol`.
 */
export function edited(text: string, value: string, eol: string): string {
  if (eol === '\n' && !text.includes('\r')) return value;
  const before = shown(text);
  const most = Math.min(before.length, value.length);
  let head = 0;
  while (head < most && before.charCodeAt(head) === value.charCodeAt(head)) head++;
  let tail = 0;
  while (tail < most - head
    && before.charCodeAt(before.length - 1 - tail) === value.charCodeAt(value.length - 1 - tail)) tail++;
  const middle = value.slice(head, value.length - tail);
  return text.slice(0, exactIndex(text, head))
    + (eol === '\n' ? middle : middle.replace(/\n/g, eol))
    + text.slice(exactIndex(text, before.length - tail));
}

/** Where the caret goes in a replacement: the block that holds it and its offset in what that block shows. */
export interface Caret { id: string; at: number }

/**
 * `blocks` with blocks [first, end) replaced by one block of exact text
 * `text` followed by `sep`, split again when longer than BLOCK_SPLIT. `caret`
 * is an offset in `shown(text)`; the block it falls in takes the id `keep`
 * (so the text area being typed in stays the same element).
 */
export function replaceBlocks(
  blocks: readonly Block[], first: number, end: number,
  text: string, sep: string, caret: number, keep: string, nextId: () => string,
): { blocks: Block[]; caret: Caret } {
  let pieces: Block[];
  let at = caret;
  if (text.length <= BLOCK_SPLIT) {
    pieces = [{ id: keep, text, sep }];
  } else {
    pieces = splitBlocks(text, nextId);
    pieces[pieces.length - 1].sep = sep;
    let holder = pieces.length - 1;
    for (let i = 0; i < pieces.length - 1; i++) {
      const length = shown(pieces[i].text).length;
      if (at <= length) { holder = i; break; }
      at -= length + (pieces[i].sep === '' ? 0 : 1);
    }
    pieces[holder] = { ...pieces[holder], id: keep };
  }
  return { blocks: [...blocks.slice(0, first), ...pieces, ...blocks.slice(end)], caret: { id: keep, at } };
}

/** The length of the last character of `text` (2 for a surrogate pair). */
export const lastCharLength = (text: string): number =>
  (text.length >= 2 && isHighSurrogate(text.charCodeAt(text.length - 2)) ? 2 : Math.min(1, text.length));

/** The length of the first character of `text`. */
export const firstCharLength = (text: string): number =>
  (text.length >= 2 && isHighSurrogate(text.charCodeAt(0)) ? 2 : Math.min(1, text.length));
