// The five bars of /logo.svg, drawn inline in the current text colour.
const BARS = [
  { x: 2, y: 11, height: 10 },
  { x: 8, y: 7, height: 18 },
  { x: 14, y: 3, height: 26 },
  { x: 20, y: 7, height: 18 },
  { x: 26, y: 11, height: 10 },
];

export function NavLogo() {
  return (
    <svg className="main-nav__logo" aria-hidden="true" width="32" height="32" viewBox="0 0 32 32" fill="none">
      {BARS.map((bar) => (
        <rect key={bar.x} x={bar.x} y={bar.y} width="4" height={bar.height} rx="2" fill="currentColor" />
      ))}
    </svg>
  );
}
