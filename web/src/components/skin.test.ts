import { describe, expect, it } from 'vitest';
import { bodyBlits, isTallSkin, skinScale, type Blit } from './skin';

// Compact form: "sx,sy,sw,sh>dx,dy".
const fmt = (bs: Blit[]) => bs.map((b) => `${b.sx},${b.sy},${b.sw},${b.sh}>${b.dx},${b.dy}`);

describe('skin layout', () => {
  it.each([
    [64, 64, 1, true],
    [64, 32, 1, false],
    [128, 128, 2, true],
    [128, 64, 2, false],
    [1024, 1024, 16, true],
  ])('%d×%d reads at scale %d, tall %s', (w, h, scale, tall) => {
    expect(skinScale(w)).toBe(scale);
    expect(isTallSkin(w, h)).toBe(tall);
  });
});

describe('bodyBlits', () => {
  it('front, classic, current layout: every part and layer in order', () => {
    expect(fmt(bodyBlits('front', false, true))).toEqual([
      '8,8,8,8>4,0',
      '40,8,8,8>4,0',
      '20,20,8,12>4,8',
      '20,36,8,12>4,8',
      '44,20,4,12>0,8',
      '44,36,4,12>0,8',
      '36,52,4,12>12,8',
      '52,52,4,12>12,8',
      '4,20,4,12>4,20',
      '4,36,4,12>4,20',
      '20,52,4,12>8,20',
      '4,52,4,12>8,20',
    ]);
  });

  it('front, old layout: no second layers, right limbs drawn again for the left', () => {
    expect(fmt(bodyBlits('front', false, false))).toEqual([
      '8,8,8,8>4,0',
      '40,8,8,8>4,0',
      '20,20,8,12>4,8',
      '44,20,4,12>0,8',
      '44,20,4,12>12,8',
      '4,20,4,12>4,20',
      '4,20,4,12>8,20',
    ]);
  });

  it('slim arms are 3 wide and leave a one-unit gap at the outer edges, front and back', () => {
    for (const side of ['front', 'back'] as const) {
      const arms = bodyBlits(side, true, true).filter((b) => b.dy === 8 && b.sw === 3);
      expect(arms.length).toBe(4);
      for (const b of arms) expect([1, 12]).toContain(b.dx);
    }
  });

  it('back view reads the back faces, left limbs on the viewer left', () => {
    expect(fmt(bodyBlits('back', false, true))).toEqual([
      '24,8,8,8>4,0',
      '56,8,8,8>4,0',
      '32,20,8,12>4,8',
      '32,36,8,12>4,8',
      '44,52,4,12>0,8',
      '60,52,4,12>0,8',
      '52,20,4,12>12,8',
      '52,36,4,12>12,8',
      '28,52,4,12>4,20',
      '12,52,4,12>4,20',
      '12,20,4,12>8,20',
      '12,36,4,12>8,20',
    ]);
    expect(fmt(bodyBlits('back', true, false))).toEqual([
      '24,8,8,8>4,0',
      '56,8,8,8>4,0',
      '32,20,8,12>4,8',
      '51,20,3,12>1,8',
      '51,20,3,12>12,8',
      '12,20,4,12>4,20',
      '12,20,4,12>8,20',
    ]);
  });
});
