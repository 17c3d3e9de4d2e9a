// The board's lists and cards.
import type { CSSProperties } from 'react';
import { backgroundCss, classNames, safeColor, sortCards } from '../helpers';
import { useStore } from '../store';

export function BoardView() {
  const { board, openCard } = useStore();
  const bg = backgroundCss(board.background);
  return (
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
                      <article className={classNames('card', card.completed && 'completed')} onClick={() => openCard(card.id)}>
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
  );
}
