// A page-wide store: one value replaced whole on each change, and its subscribers.
import { useSyncExternalStore } from 'react';

export function createStore(initial) {
  let value = initial;
  const subscribers = new Set();
  return {
    get: () => value,
    set(next) {
      value = typeof next === 'function' ? next(value) : next;
      for (const fn of [...subscribers]) fn(value);
    },
    subscribe(fn) {
      subscribers.add(fn);
      return () => subscribers.delete(fn);
    },
  };
}

export function useStore(store, select = (v) => v) {
  return useSyncExternalStore(store.subscribe, () => select(store.get()));
}
