/** The maker's notices above every dashboard view. This version has none to show. */
export function Notices() {
  return null;
}
