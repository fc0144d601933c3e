/** The part of the web view's storage the page's modules use; tests hand in their own. */
export type KeyStore = Pick<Storage, "getItem" | "setItem" | "removeItem">;

/** The web view's local storage, looked up per call so that a refused storage only fails that call. */
export const pageStorage: KeyStore = {
  getItem: (key) => window.localStorage.getItem(key),
  setItem: (key, value) => window.localStorage.setItem(key, value),
  removeItem: (key) => window.localStorage.removeItem(key),
};
