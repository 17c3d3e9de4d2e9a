// The card dialog of the open card (`openCardId`), while that card is on the shown board.
import { shownTitle } from '../helpers';
import { useStore } from '../store';
import { Modal } from '../ui';
import { CardModal } from './CardModal';
import './card.css';

export function CardModalHost() {
  const { board, openCardId, openCard } = useStore();
  const card = openCardId === null ? undefined : board.cards.find((c) => c.id === openCardId);
  if (!card) return null;
  return (
    <Modal wide className="card-modal" label={shownTitle(card.title)} onClose={() => openCard(null)}>
      <CardModal card={card} board={board} />
    </Modal>
  );
}
