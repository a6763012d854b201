// Where each part of a player is cut from a skin image and where it goes in the drawings.
// Coordinates are in skin pixels of the 64-wide layout; `skinScale` says how many image pixels
// make one skin pixel, so HD skins (128, 256, … wide) are read at their own scale.

export interface Blit {
  /** Source rectangle in skin pixels. */
  sx: number;
  sy: number;
  sw: number;
  sh: number;
  /** Destination in figure units (one unit = one skin pixel of the figure). */
  dx: number;
  dy: number;
}

/** Image pixels per skin pixel: 1 for the standard 64-wide layout, 2 for 128 wide, … */
export function skinScale(imageWidth: number): number {
  return imageWidth > 64 ? imageWidth / 64 : 1;
}

/** True for the current layout (64 skin pixels high), false for the old 32-high one. */
export function isTallSkin(imageWidth: number, imageHeight: number): boolean {
  return imageHeight >= 64 * skinScale(imageWidth);
}

/** The face and the hat layer over it, each drawn over the whole head. */
export const headBlits: Blit[] = [
  { sx: 8, sy: 8, sw: 8, sh: 8, dx: 0, dy: 0 },
  { sx: 40, sy: 8, sw: 8, sh: 8, dx: 0, dy: 0 },
];

const blit = (sx: number, sy: number, sw: number, sh: number, dx: number, dy: number): Blit => ({ sx, sy, sw, sh, dx, dy });

/** The parts of the 16×32 figure in drawing order (second layers after their base part). */
export function bodyBlits(side: 'front' | 'back', slim: boolean, tall: boolean): Blit[] {
  const a = slim ? 3 : 4;
  const L = slim ? 1 : 0;
  const out: (Blit | false)[] =
    side === 'back'
      ? [
          blit(24, 8, 8, 8, 4, 0),
          blit(56, 8, 8, 8, 4, 0),
          blit(32, 20, 8, 12, 4, 8),
          tall && blit(32, 36, 8, 12, 4, 8),
          tall && blit(40 + a, 52, a, 12, L, 8),
          tall && blit(56 + a, 52, a, 12, L, 8),
          !tall && blit(48 + a, 20, a, 12, L, 8),
          blit(48 + a, 20, a, 12, 12, 8),
          tall && blit(48 + a, 36, a, 12, 12, 8),
          tall && blit(28, 52, 4, 12, 4, 20),
          tall && blit(12, 52, 4, 12, 4, 20),
          !tall && blit(12, 20, 4, 12, 4, 20),
          blit(12, 20, 4, 12, 8, 20),
          tall && blit(12, 36, 4, 12, 8, 20),
        ]
      : [
          blit(8, 8, 8, 8, 4, 0),
          blit(40, 8, 8, 8, 4, 0),
          blit(20, 20, 8, 12, 4, 8),
          tall && blit(20, 36, 8, 12, 4, 8),
          blit(44, 20, a, 12, L, 8),
          tall && blit(44, 36, a, 12, L, 8),
          tall && blit(36, 52, a, 12, 12, 8),
          tall && blit(52, 52, a, 12, 12, 8),
          !tall && blit(44, 20, a, 12, 12, 8),
          blit(4, 20, 4, 12, 4, 20),
          tall && blit(4, 36, 4, 12, 4, 20),
          tall && blit(20, 52, 4, 12, 8, 20),
          tall && blit(4, 52, 4, 12, 8, 20),
          !tall && blit(4, 20, 4, 12, 8, 20),
        ];
  return out.filter((b): b is Blit => b !== false);
}

/** Loads an image; rejects when it cannot be decoded or has no pixels. */
export function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => (img.naturalWidth > 0 ? resolve(img) : reject('图片没有内容'));
    img.onerror = () => reject('无法读取图片');
    img.src = src;
  });
}

/** Copies the blits from `img` onto `ctx`, `unit` canvas pixels per figure unit. */
export function drawBlits(ctx: CanvasRenderingContext2D, img: HTMLImageElement, blits: Blit[], unit: number): void {
  const s = skinScale(img.naturalWidth);
  ctx.clearRect(0, 0, ctx.canvas.width, ctx.canvas.height);
  ctx.imageSmoothingEnabled = false;
  for (const b of blits) {
    ctx.drawImage(img, b.sx * s, b.sy * s, b.sw * s, b.sh * s, b.dx * unit, b.dy * unit, b.sw * unit, b.sh * unit);
  }
}
