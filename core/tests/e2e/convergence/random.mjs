// A small seedable random source (mulberry32): every choice of a run comes
// from it, so a seed repeats the run's choices.
export function random(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n) => Math.floor(next() * n);
  return {
    next,
    int,
    chance: (p) => next() < p,
    pick: (xs) => xs[int(xs.length)],
    // One of [weight, value] pairs, by weight.
    weighted(pairs) {
      let x = next() * pairs.reduce((sum, [w]) => sum + w, 0);
      for (const [w, v] of pairs) {
        if (x < w) return v;
        x -= w;
      }
      return pairs.at(-1)[1];
    },
    // A version-4 UUID text.
    uuid() {
      const hex = Array.from({ length: 32 }, () => int(16).toString(16));
      hex[12] = '4';
      hex[16] = (8 + int(4)).toString(16);
      const h = hex.join('');
      return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
    },
  };
}
