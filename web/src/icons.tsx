// The page's line icons on a 24 × 24 grid, and the product mark.
import type { ReactNode } from 'react';
import { classNames } from './helpers';

interface IconDef { d: ReactNode; stroke?: number }

const p = (d: string) => <path d={d} />;

export const ICONS: Record<string, IconDef> = {
  plus: { d: p('M12 5v14M5 12h14') },
  close: { d: p('M6 6l12 12M18 6L6 18') },
  check: { d: p('M5 12.5l4.5 4.5L19 7.5') },
  bell: { d: <>{p('M6 16V11a6 6 0 0 1 12 0v5l1.5 2h-15z')}{p('M10 20.5a2.2 2.2 0 0 0 4 0')}</> },
  image: { d: <><rect x="3.5" y="4.5" width="17" height="15" rx="2.5" /><circle cx="9" cy="10" r="1.8" />{p('M20.5 16l-5-5-9 8.5')}</> },
  clock: { d: <><circle cx="12" cy="12" r="8.5" />{p('M12 7.5V12l3 2')}</> },
  list: { d: <>{p('M9 6.5h11M9 12h11M9 17.5h11')}{p('M4.5 6.5h.01M4.5 12h.01M4.5 17.5h.01')}</> },
  checklist: { d: <>{p('M3.5 6.5l1.8 1.8 3-3.3M3.5 15.5l1.8 1.8 3-3.3')}{p('M11.5 7h9M11.5 16h9')}</> },
  comment: { d: p('M4 5.5h16v10.5H10l-4.5 3.5V16H4z') },
  text: { d: p('M4.5 6.5h15M4.5 11h15M4.5 15.5h10M4.5 20h7') },
  tag: { d: <>{p('M3.5 12.2V4.5a1 1 0 0 1 1-1h7.7L20.5 12 12 20.5z')}<circle cx="8" cy="8" r="1.4" /></> },
  user: { d: <><circle cx="12" cy="8" r="3.8" />{p('M4.5 20c.8-3.8 3.8-6 7.5-6s6.7 2.2 7.5 6')}</> },
  users: { d: <><circle cx="9" cy="8.5" r="3.3" />{p('M2.8 19.5c.6-3.3 3.1-5.3 6.2-5.3s5.6 2 6.2 5.3')}{p('M15.5 5.4a3.3 3.3 0 0 1 0 6.3M17.6 14.5c2 .7 3.3 2.4 3.7 5')}</> },
  bolt: { d: p('M13.5 2.5L5 13.5h6.5l-1 8L19 10.5h-6.5z') },
  gear: { d: <><circle cx="12" cy="12" r="3" />{p('M12 2.8v2.4M12 18.8v2.4M2.8 12h2.4M18.8 12h2.4M5.5 5.5l1.7 1.7M16.8 16.8l1.7 1.7M5.5 18.5l1.7-1.7M16.8 7.2l1.7-1.7')}<circle cx="12" cy="12" r="6.5" /></> },
  more: { d: p('M5.5 12h.01M12 12h.01M18.5 12h.01'), stroke: 2.6 },
  search: { d: <><circle cx="10.5" cy="10.5" r="6" />{p('M15 15l5 5')}</> },
  filter: { d: p('M4 5h16l-6.2 7.5V19l-3.6-1.8v-4.7z') },
  chevron: { d: p('M6 9.5l6 6 6-6') },
  chevronRight: { d: p('M9.5 6l6 6-6 6') },
  trash: { d: <>{p('M4.5 7h15M10 3.5h4M6.5 7l1 13h9l1-13')}{p('M10 11v5.5M14 11v5.5')}</> },
  archive: { d: <><rect x="3.5" y="4" width="17" height="4.5" rx="1" />{p('M5 8.5V19a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1V8.5M10 12.5h4')}</> },
  restore: { d: <>{p('M4.5 12a7.5 7.5 0 1 0 2.2-5.3')}{p('M4 3.8v4.5h4.5')}</> },
  calendar: { d: <><rect x="3.5" y="5" width="17" height="15" rx="2.5" />{p('M3.5 10h17M8 3v4M16 3v4')}</> },
  sun: { d: <><circle cx="12" cy="12" r="4" />{p('M12 2.5v2M12 19.5v2M2.5 12h2M19.5 12h2M5.3 5.3l1.4 1.4M17.3 17.3l1.4 1.4M5.3 18.7l1.4-1.4M17.3 6.7l1.4-1.4')}</> },
  moon: { d: p('M20 14.5A8.5 8.5 0 1 1 9.5 4a6.8 6.8 0 0 0 10.5 10.5z') },
  arrow: { d: p('M4.5 12h15M13.5 6l6 6-6 6') },
  grip: { d: p('M9 6h.01M15 6h.01M9 12h.01M15 12h.01M9 18h.01M15 18h.01'), stroke: 2.4 },
  copy: { d: <><rect x="8.5" y="8.5" width="12" height="12" rx="2" />{p('M15.5 8.5V5a1.5 1.5 0 0 0-1.5-1.5H5A1.5 1.5 0 0 0 3.5 5v9A1.5 1.5 0 0 0 5 15.5h3.5')}</> },
  board: { d: <><rect x="3.5" y="4" width="17" height="16" rx="2.5" />{p('M9.2 4v16M14.8 4v10')}</> },
  sortUp: { d: p('M12 19V5M6.5 10.5L12 5l5.5 5.5') },
  sortDown: { d: p('M12 5v14M6.5 13.5L12 19l5.5-5.5') },
  sort: { d: p('M8 19V5M4 9l4-4 4 4M16 5v14M12 15l4 4 4-4') },
  flag: { d: <>{p('M5.5 21V4')}{p('M5.5 4.5h12l-2.5 4 2.5 4h-12')}</> },
  edit: { d: p('M4 20h4L19 9a2.1 2.1 0 0 0-3-3L5 17zM14 8l2.9 2.9') },
  warning: { d: <>{p('M10.3 4.2L2.8 17.5A2 2 0 0 0 4.5 20.5h15a2 2 0 0 0 1.7-3L13.7 4.2a2 2 0 0 0-3.4 0z')}{p('M12 9.5v4.5M12 17.2h.01')}</> },
};

export interface IconProps { name: string; size?: number; className?: string }

export function Icon({ name, size = 16, className }: IconProps) {
  const def = ICONS[name];
  if (!def) return null;
  return (
    <svg
      className={classNames('icon', className)}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={def.stroke ?? 1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {def.d}
    </svg>
  );
}

/** The product mark: four bars on an accent tile. */
export function Logo({ size = 22 }: { size?: number }) {
  return (
    <svg className="logo" width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <rect width="24" height="24" rx="6.5" fill="var(--accent)" />
      <rect x="5" y="5.5" width="5.2" height="8" rx="1.4" fill="#fff" />
      <rect x="5" y="15" width="5.2" height="3.5" rx="1.4" fill="#fff" />
      <rect x="13.8" y="5.5" width="5.2" height="4.5" rx="1.4" fill="#fff" opacity="0.7" />
      <rect x="13.8" y="11.5" width="5.2" height="7" rx="1.4" fill="#fff" opacity="0.7" />
    </svg>
  );
}
