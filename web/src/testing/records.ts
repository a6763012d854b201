// Records as the backend answers them, for tests; `fields` are laid over the defaults.

import type { Account } from '../api/types';

export function account(id: string, fields: Partial<Account> = {}): Account {
  return {
    id,
    kind: 'offline',
    username: id,
    uuid: '0123456789abcdef0123456789abcdef',
    access_token: 't',
    refresh_token: null,
    expires_at: null,
    ygg_server: null,
    ygg_server_name: null,
    skin: null,
    skin_model: null,
    ...fields,
  };
}
