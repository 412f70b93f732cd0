import { describe, expect, it } from 'vitest';
import { documentLoad, whileLoading } from '../src/signing/documentLoad.js';

describe('the waiting state of the signing screen', () => {
  it('lasts for the work, keeps the outer text through an inner wait and ends when the work fails', async () => {
    const seen = [];
    const r = await whileLoading('output', async () => {
      seen.push(documentLoad.get().kind);
      const inner = await whileLoading('open', async () => {
        seen.push(documentLoad.get().kind);
        return 'loaded';
      });
      seen.push(documentLoad.get().kind);
      return inner;
    });
    expect(r).toBe('loaded');
    expect(seen).toEqual(['output', 'output', 'output']);
    expect(documentLoad.get().kind).toBe(null);
    await expect(
      whileLoading('open', async () => {
        expect(documentLoad.get().kind).toBe('open');
        throw new Error('gone');
      }),
    ).rejects.toThrow('gone');
    expect(documentLoad.get().kind).toBe(null);
  });
});
