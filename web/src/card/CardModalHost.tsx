// The card dialog of the open card (`openCardId`).
export function CardModalHost() {
  return null;
}
