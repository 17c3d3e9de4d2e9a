// The bar that offers an update of the program and installs it.
export function UpdateBar(_props: { floating?: boolean }) {
  return null;
}
