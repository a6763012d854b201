// The brand mark of the top bar: the logo and the product name.
export function Brand() {
  return (
    <div className="brand">
      <img className="brand-logo" src="/logo.png" width={38} height={38} alt="" />
      <span className="brand-name">Quarn</span>
    </div>
  );
}
