// The names and the argument forms of every method are held against the backend's own command
// table by tests/lib/page_agreement_test.cpp; here, what crosses the bridge on the way back.
import { afterEach, describe, expect, it } from 'vitest';
import { backendApi } from './backendApi';
import { setTransport } from './bridge';

afterEach(() => setTransport(null));

describe('backendApi', () => {
  it('passes rejections through unchanged', async () => {
    setTransport({ invoke: () => Promise.reject('Command list_instances not found'), listen: () => Promise.resolve(() => {}) });
    await expect(backendApi.instances('/r', null)).rejects.toBe('Command list_instances not found');
  });
});
