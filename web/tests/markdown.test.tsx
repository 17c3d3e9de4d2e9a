// The Markdown subset, and that no input produces markup or links of its own.
import { describe, expect, it } from 'vitest';
import { fireEvent, render } from '@testing-library/react';
import { MarkdownView, markdownToHtml } from '../src/markdown';
import { fake } from './fakeHost';

describe('markdownToHtml', () => {
  it.each([
    ['a <b> & c', '<p>a &lt;b&gt; &amp; c</p>'],
    ['`**x**`', '<p><code><strong>x</strong></code></p>'],
    ['#### x', '<p>#### x</p>'],
    ['## Title', '<h4>Title</h4>'],
    ['1. a\n- b', '<ol><li>a</li></ol><ul><li>b</li></ul>'],
    ['```js\nlet a = 1;\n*x*', '<pre><code>let a = 1;\n*x*</code></pre>'],
    ['[site](ftp:x)', '<p>[site](ftp:x)</p>'],
    ['one\ntwo\n\nthree', '<p>one<br/>two</p><p>three</p>'],
    ['a *b* c', '<p>a <em>b</em> c</p>'],
    ['[site](https://x.example/a)', '<p><a href="https://x.example/a" data-ext>site</a></p>'],
    ['[a [b](https://x.example) [c](http://y', '<p><a href="https://x.example" data-ext>a [b</a> [c](<a href="http://y" data-ext>http://y</a></p>'],
    ['see https://x.example/a.', '<p>see <a href="https://x.example/a." data-ext>https://x.example/a.</a></p>'],
  ])('%j', (md, html) => expect(markdownToHtml(md)).toBe(html));

  it('highlights whole member names only, in any case', () => {
    expect(markdownToHtml('@Anna and @ann, hi', ['Ann'])).toBe(
      '<p>@Anna and <span class="mention">@ann</span>, hi</p>');
    expect(markdownToHtml('@Ann Lee!', ['Ann', 'Ann Lee'])).toBe(
      '<p><span class="mention">@Ann Lee</span>!</p>');
  });

  it('never touches an address', () => {
    const box = document.createElement('div');
    box.innerHTML = markdownToHtml('https://x.example/@ann', ['ann']);
    expect(box.querySelector('a')!.getAttribute('href')).toBe('https://x.example/@ann');
  });
});

describe('markdownToHtml keeps every input inside its element', () => {
  // Whatever the input, the parsed output holds only our elements, anchors
  // carry only http(s) addresses without angle brackets or quotes, and
  // the parser makes exactly the elements that were emitted (none was left
  // open or closed out of order).
  const hostile = [
    '[x](https://a.example/<script>alert(1)</script>)',
    'https://a.example/"onmouseover="alert(1)',
    'https://a.example/&lt;img src=x onerror=alert(1)&gt;',
    '[a](https://a.example/")onclick=alert(1))',
    '[`a](https://a.example/)`b',
    '`a**`b**',
    '*a `b* c`',
    '**a [b** c](https://a.example/)',
    '[**a](https://a.example/) b**',
    '<img src=x onerror=alert(1)>',
    'javascript:alert(1) [x](javascript:alert(1))',
    '@ann <b>@ann</b>',
  ];
  const allowed = new Set(['P', 'BR', 'UL', 'OL', 'LI', 'H4', 'PRE', 'CODE', 'STRONG', 'EM', 'A', 'SPAN']);

  it.each(hostile)('%j', (md) => {
    const html = markdownToHtml(md, ['ann']);
    const box = document.createElement('div');
    box.innerHTML = html;
    for (const el of box.querySelectorAll('*')) {
      expect(allowed.has(el.tagName)).toBe(true);
      for (const attr of el.getAttributeNames()) {
        expect(['href', 'data-ext', 'class']).toContain(attr);
      }
    }
    for (const a of box.querySelectorAll('a')) {
      expect(a.getAttribute('href')).toMatch(/^https?:\/\/[^\s<>"]+$/);
    }
    expect(box.querySelectorAll('*').length).toBe(html.match(/<[a-z]/g)?.length ?? 0);
  });
});

describe('MarkdownView', () => {
  it('opens a clicked link in the system browser and keeps the page', () => {
    const { container } = render(<MarkdownView text="go [there](https://x.example/p) now" className="desc-view" />);
    expect(container.firstElementChild!.className).toBe('md desc-view');
    const link = container.querySelector('a')!;
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(fake.opened).toEqual(['https://x.example/p']);
  });

  it('ignores clicks beside the links', () => {
    const { container } = render(<MarkdownView text="plain **text**" />);
    fireEvent.click(container.querySelector('strong')!);
    expect(fake.opened).toEqual([]);
  });
});
