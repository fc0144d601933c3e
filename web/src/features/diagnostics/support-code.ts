/**
 * The support code: the pedal's UID reduced to a 64-bit FNV-1a hash. The arithmetic runs on
 * bigints, since the hash and its products lie far beyond the doubles' 2^53.
 */
const OFFSET_BASIS = 14695981039346656037n;
const PRIME = 1099511628211n;
const MASK = (1n << 64n) - 1n;
const HEX_PAIR = /^[0-9a-fA-F]{2}$/;

/** FNV-1a over the hex bytes of a UID, as a bigint below 2^64. */
export function uidHash(uid: string): bigint {
  const digits = uid.replace(/[:\-\s]/g, "");
  let hash = OFFSET_BASIS;
  for (let i = 0; i + 1 < digits.length; i += 2) {
    const pair = digits.slice(i, i + 2);
    if (!HEX_PAIR.test(pair)) continue;
    hash ^= BigInt(parseInt(pair, 16));
    hash = (hash * PRIME) & MASK;
  }
  return hash;
}

/** "ABCD-EF01-2345-6789": 16 capital hex digits in groups of four. */
export function supportCode(uid: string): string {
  const hex = uidHash(uid).toString(16).toUpperCase().padStart(16, "0");
  return hex.match(/.{4}/g)?.join("-") ?? hex;
}

export const SUPPORT_CODE_PATTERN = /^[0-9A-F]{4}(?:-[0-9A-F]{4}){3}$/;
