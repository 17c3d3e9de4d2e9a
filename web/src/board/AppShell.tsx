// The board screen as far as it stands: a top bar with the shown board, the
// theme switch and sign-out, and the board's lists and cards to look at.
import { useEffect, type CSSProperties } from 'react';
import { authLogout } from '../bridge';
import { ACCENT_COLORS, backgroundCss, classNames, safeColor, sortCards } from '../helpers';
import { Icon, Logo } from '../icons';
import { Toast, useStore } from '../store';
import { ConfirmHost } from '../ui';

export function AppShell() {
  const { board, state, selectBoard, theme, toggleTheme, setView, view } = useStore();

  useEffect(() => {
    document.documentElement.setAttribute('data-accent', board.color);
  }, [board.color]);
  useEffect(() => () => document.documentElement.removeAttribute('data-accent'), []);

  const bg = backgroundCss(board.background);
  const dot = ACCENT_COLORS.find((a) => a.key === board.color)?.swatch ?? ACCENT_COLORS[0].swatch;

  return (
    <div className="app">
      <header className="topbar">
        <div className="brand"><Logo /><span>Tavrello</span></div>
        <label className="board-switch">
          <span className="dot" style={{ background: dot }} />
          <select aria-label="Board" value={board.id} onChange={(e) => selectBoard(e.target.value)}>
            {state.boards.map((b) => <option key={b.id} value={b.id}>{b.name}</option>)}
          </select>
          <Icon name="chevron" size={14} />
        </label>
        <div className="grow" />
        <button
          type="button"
          className="icon-btn"
          aria-label={theme === 'dark' ? 'Light theme' : 'Dark theme'}
          title={theme === 'dark' ? 'Light theme' : 'Dark theme'}
          onClick={toggleTheme}
        >
          <Icon name={theme === 'dark' ? 'sun' : 'moon'} size={18} />
        </button>
        <span className="muted sm">{view.user?.email}</span>
        <button type="button" className="btn ghost sm" onClick={() => authLogout().then(setView, () => {})}>
          Sign out
        </button>
      </header>
      <div className={classNames('board-scroll', bg && 'has-bg')} style={bg ? { background: bg } : undefined}>
        <div className="lists">
          {board.lists.filter((l) => !l.archived).map((list) => {
            const cards = sortCards(board.cards.filter((c) => c.list_id === list.id && !c.archived), list.sort);
            return (
              <div key={list.id} className="list-slot">
                <section
                  className={classNames('list', list.color && 'colored')}
                  style={list.color ? ({ '--list-accent': safeColor(list.color) } as CSSProperties) : undefined}
                >
                  <div className="list-head">
                    <span className="list-title">{list.name}</span>
                    <span className="count">{cards.length}</span>
                  </div>
                  <div className="cards">
                    {cards.map((card) => (
                      <div key={card.id} className="card-wrap">
                        <article className={classNames('card', card.completed && 'completed')}>
                          <div className="card-title">{card.title}</div>
                          <div className="card-foot"><span className="card-key">{board.key}-{card.number}</span></div>
                        </article>
                      </div>
                    ))}
                    {cards.length === 0 && <div className="empty">No cards</div>}
                  </div>
                </section>
              </div>
            );
          })}
        </div>
      </div>
      <Toast />
      <ConfirmHost />
    </div>
  );
}
