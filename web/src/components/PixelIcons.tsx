// Built-in pixel art: the grass block that marks game versions and instances, the default face
// shown without a skin, and the placeholder figure of the body preview.

type Px = [number, number, number, number, string];

function PixelArt({
  w,
  h,
  px,
  width,
  height,
  radius,
  className,
}: {
  w: number;
  h: number;
  px: Px[];
  width: number;
  height: number;
  radius?: number;
  className?: string;
}) {
  return (
    <svg
      className={className}
      width={width}
      height={height}
      viewBox={`0 0 ${w} ${h}`}
      shapeRendering="crispEdges"
      aria-hidden="true"
      style={radius ? { borderRadius: radius } : undefined}
    >
      {px.map(([x, y, pw, ph, fill], i) => (
        <rect key={i} x={x} y={y} width={pw} height={ph} fill={fill} />
      ))}
    </svg>
  );
}

const grass: Px[] = [
  [0, 0, 16, 5, '#5BB82A'],
  [0, 0, 16, 2, '#72D03B'],
  [0, 5, 16, 11, '#8B5A2B'],
  [1, 5, 2, 2, '#5BB82A'],
  [5, 5, 3, 1, '#5BB82A'],
  [6, 6, 1, 2, '#4CA121'],
  [10, 5, 2, 3, '#5BB82A'],
  [14, 5, 2, 1, '#4CA121'],
  [3, 9, 2, 2, '#6F451E'],
  [9, 11, 2, 2, '#A06B38'],
  [12, 8, 2, 2, '#6F451E'],
  [5, 13, 2, 2, '#6F451E'],
];

const face: Px[] = [
  [0, 0, 8, 8, '#C68E65'],
  [0, 0, 8, 2, '#4A2E1B'],
  [0, 2, 1, 1, '#4A2E1B'],
  [7, 2, 1, 1, '#4A2E1B'],
  [1, 4, 1, 1, '#FFFFFF'],
  [2, 4, 1, 1, '#493B7F'],
  [5, 4, 1, 1, '#493B7F'],
  [6, 4, 1, 1, '#FFFFFF'],
  [3, 5, 2, 1, '#A56D47'],
  [2, 6, 4, 1, '#6D3F28'],
];

const figure: Px[] = [
  [4, 0, 8, 8, '#C68E65'],
  [4, 0, 8, 2, '#4A2E1B'],
  [5, 4, 1, 1, '#FFF'],
  [6, 4, 1, 1, '#493B7F'],
  [9, 4, 1, 1, '#493B7F'],
  [10, 4, 1, 1, '#FFF'],
  [6, 6, 4, 1, '#6D3F28'],
  [4, 8, 8, 12, '#00A8B5'],
  [0, 8, 4, 4, '#00A8B5'],
  [12, 8, 4, 4, '#00A8B5'],
  [0, 12, 4, 8, '#C68E65'],
  [12, 12, 4, 8, '#C68E65'],
  [4, 20, 8, 10, '#3B378E'],
  [7, 22, 2, 8, '#2E2A72'],
  [4, 30, 8, 2, '#545454'],
];

export function GrassBlockIcon({ size = 28 }: { size?: number }) {
  return <PixelArt w={16} h={16} px={grass} width={size} height={size} className="px-icon" />;
}

export function DefaultFaceIcon({ size = 28 }: { size?: number }) {
  return <PixelArt w={8} h={8} px={face} width={size} height={size} radius={4} className="px-icon" />;
}

export function PlaceholderFigure({ width, height }: { width: number; height: number }) {
  return <PixelArt w={16} h={32} px={figure} width={width} height={height} className="px-icon" />;
}
