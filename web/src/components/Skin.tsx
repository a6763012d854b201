// A player's head and whole figure drawn from a skin data URI, with pixel-art fallbacks until
// (or unless) the skin has been drawn.

import { useEffect, useRef } from 'react';
import { useRequest } from '../state/request';
import { DefaultFaceIcon, PlaceholderFigure } from './PixelIcons';
import { bodyBlits, drawBlits, headBlits, isTallSkin, loadImage, type Blit } from './skin';

/**
 * Draws `skin` into the returned canvas whenever the skin or `key` changes; until then (or
 * when the image never loads) `skinLoaded` is false. The image is loaded as a request, so a
 * drawing for an earlier skin that finishes late is dropped.
 */
function useSkinCanvas(skin: string | null | undefined, key: string, blitsFor: (tall: boolean) => Blit[]) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [image, load, request] = useRequest(loadImage);
  const blits = useRef(blitsFor);
  useEffect(() => {
    blits.current = blitsFor;
  });

  useEffect(() => {
    if (skin) void load(skin);
    else request.reset();
  }, [skin, load, request]);

  const img = image.data;
  const drawn = !!skin && !image.loading && img !== undefined && img.src === skin;
  useEffect(() => {
    const ctx = canvas.current?.getContext('2d');
    if (!drawn || !img || !ctx) return;
    drawBlits(ctx, img, blits.current(isTallSkin(img.naturalWidth, img.naturalHeight)), 8);
  }, [drawn, img, key]);

  return { canvas, skinLoaded: drawn };
}

const headOnly = () => headBlits;

export function SkinHead({ skin, size = 30 }: { skin?: string | null; size?: number }) {
  // The head blits are 8×8 figure units drawn over the whole 64×64 canvas.
  const { canvas, skinLoaded } = useSkinCanvas(skin, 'head', headOnly);
  if (!skin) return <DefaultFaceIcon size={size} />;
  return (
    <span className="skin-head" style={{ width: size, height: size }}>
      <canvas
        ref={canvas}
        width={64}
        height={64}
        style={{ width: size, height: size, display: skinLoaded ? 'block' : 'none' }}
      />
      {!skinLoaded && <DefaultFaceIcon size={size} />}
    </span>
  );
}

export function SkinBodyPreview({
  skin,
  height = 116,
  side = 'front',
  slim = false,
}: {
  skin?: string | null;
  height?: number;
  side?: 'front' | 'back';
  slim?: boolean;
}) {
  const { canvas, skinLoaded } = useSkinCanvas(skin, `${side}:${slim}`, (tall) => bodyBlits(side, slim, tall));
  const width = Math.round(height / 2);
  return (
    <span className="skin-body" style={{ width, height }}>
      <canvas ref={canvas} width={128} height={256} style={{ width, height, display: skinLoaded ? 'block' : 'none' }} />
      {!skinLoaded && <PlaceholderFigure width={width} height={height} />}
    </span>
  );
}
