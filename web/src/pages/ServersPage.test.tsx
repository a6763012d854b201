import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport, type Args } from '../api/bridge';
import type { LanState } from '../api/types';
import { instance, renderApp, ScriptedBackend, settle, storeSettings, toastTexts } from '../testing/pageHarness';

let backend: ScriptedBackend;
let lan: LanState;

beforeEach(() => {
  storeSettings({ selected: 'fab' });
  localStorage.setItem(
    'quarn.servers',
    JSON.stringify([
      { name: '生存服', address: 'mc.local:25566' },
      { name: '坏服', address: 'down.local' },
    ]),
  );
  lan = { rooms: [], broadcasting: false, bcast_motd: null, bcast_port: null, listen_error: null, broadcast_error: null };
  backend = new ScriptedBackend()
    .on('list_instances', () => [instance('fab', { loader: 'Fabric', loader_version: '0.16.5' })])
    .on('ping_server', ({ address }: Args) => {
      if (address === 'down.local') throw '连接失败: Connection refused';
      return {
        description: { text: '§a欢迎', extra: [{ text: ' 生存' }] },
        players: { online: 3, max: 20 },
        version: { name: 'Paper 1.20.1' },
        latency: 150,
      };
    })
    .on('lan_ctl', ({ req }: Args) => {
      const { action, motd, port } = req as { action: string; motd?: string; port?: number };
      if (action === 'start_broadcast') lan = { ...lan, broadcasting: true, bcast_motd: motd!, bcast_port: port! };
      if (action === 'stop_broadcast') lan = { ...lan, broadcasting: false, bcast_motd: null, bcast_port: null };
      return lan;
    })
    .on('launch_game', () => ({ id: 'o', kind: 'offline', username: 'Alex' }));
  backend.install();
});

afterEach(() => {
  cleanup();
  setTransport(null);
  vi.useRealTimers();
});

const row = (address: string) => document.querySelector<HTMLElement>(`.srv-row[data-address="${address}"]`)!;
const lanCalls = (action: string) => backend.callsOf('lan_ctl').filter((a) => (a.req as { action: string }).action === action);

async function openServers() {
  renderApp();
  fireEvent.click(await screen.findByRole('button', { name: '联机大厅' }));
  await screen.findByRole('heading', { name: '多人联机与局域网大厅' });
}

describe('saved servers', () => {
  it('pings every saved server when the page opens and shows each answer in its own row', async () => {
    await openServers();
    await waitFor(() => expect(within(row('mc.local:25566')).getByTestId('server-status').textContent).toBe('欢迎 生存'));
    const good = row('mc.local:25566');
    expect(good.querySelector('.srv-stat')?.textContent).toBe('在线 3/20150 ms');
    expect(good.querySelector('.ping-pill')?.className).toBe('ping-pill mid');
    expect(within(good).getByText('Paper 1.20.1')).toBeTruthy();
    await waitFor(() =>
      expect(within(row('down.local')).getByTestId('server-status').textContent).toBe('离线或超时：连接失败: Connection refused'),
    );
    expect(row('down.local').querySelector('.srv-stat')).toBeNull();
    // An unreachable server's signal is not the green one of a server that answered.
    expect(within(row('down.local')).getByTestId('server-signal').className).toContain('srv-icon-off');
    expect(within(good).getByTestId('server-signal').className).not.toContain('srv-icon-off');
    expect(backend.callsOf('ping_server').map((a) => a.address).sort()).toEqual(['down.local', 'mc.local:25566']);
  });

  it('adds a server (warning on an address already listed), removes one, and joins one through the launch', async () => {
    await openServers();
    const name = screen.getByLabelText('服务器名称');
    const address = screen.getByLabelText('服务器地址');
    fireEvent.change(address, { target: { value: ' mc.local:25566 ' } });
    fireEvent.click(screen.getByRole('button', { name: '添加服务器' }));
    await waitFor(() => expect(toastTexts()).toContain('warn:该服务器已在列表中'));

    // An address that cannot be one is refused at once, with the reason under the field.
    fireEvent.change(address, { target: { value: 'not a host!!' } });
    fireEvent.click(screen.getByRole('button', { name: '添加服务器' }));
    expect(screen.getByRole('alert').textContent).toBe(
      '无法添加服务器：「not a host!!」不是有效的主机名或 IP 地址：只能包含字母、数字、连字符和点',
    );
    expect(document.activeElement).toBe(address);
    expect(row('not a host!!')).toBeFalsy();

    fireEvent.change(name, { target: { value: '' } });
    fireEvent.change(address, { target: { value: 'new.local' } });
    fireEvent.submit(address.closest('form')!);
    await waitFor(() => expect(row('new.local')).toBeTruthy());
    expect((address as HTMLInputElement).value).toBe('');
    expect(within(row('new.local')).getByText('new.local', { selector: '.row-title' })).toBeTruthy();
    await waitFor(() => expect(backend.callsOf('ping_server').filter((a) => a.address === 'new.local')).toHaveLength(1));

    fireEvent.click(within(row('down.local')).getByRole('button', { name: '移除 坏服' }));
    expect(JSON.parse(localStorage.getItem('quarn.servers')!).map((s: { address: string }) => s.address)).toEqual([
      'mc.local:25566',
      'new.local',
    ]);

    await waitFor(() => expect(document.querySelector('.lb-inst-name')?.textContent).toContain('fab'));
    fireEvent.click(within(row('mc.local:25566')).getByRole('button', { name: '直连进服' }));
    await waitFor(() => expect(backend.callsOf('launch_game')).toHaveLength(1));
    const opts = backend.callsOf('launch_game')[0].opts as { id: string; server: string };
    expect([opts.id, opts.server]).toEqual(['fab', 'mc.local:25566']);
    await waitFor(() => expect(toastTexts()).toContain('success:正在启动「fab」并直连 mc.local:25566！'));
  });
});

describe('LAN view', () => {
  it('asks for the rooms at once, polls every two seconds only while the LAN view shows', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    await openServers();
    await waitFor(() => expect(lanCalls('list')).toHaveLength(1));
    lan = { ...lan, rooms: [{ address: '192.168.1.9:51234', motd: '§a§l', host: '192.168.1.9', port: 51234, last_seen: 1 }] };
    fireEvent.click(screen.getByRole('button', { name: /^局域网 & 好友联机/ }));
    await settle();
    expect(lanCalls('list')).toHaveLength(2);
    await act(async () => void vi.advanceTimersByTime(2000));
    await settle();
    expect(lanCalls('list')).toHaveLength(3);
    const room = document.querySelector<HTMLElement>('[data-address="192.168.1.9:51234"]')!;
    expect(room.textContent).toContain('局域网世界');
    expect(room.textContent).toContain('房间地址：192.168.1.9:51234');
    expect(screen.getByRole('button', { name: '局域网 & 好友联机 (1)' })).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: '公共服务器列表' }));
    await settle();
    expect(lanCalls('list')).toHaveLength(4);
    await act(async () => void vi.advanceTimersByTime(10000));
    await settle();
    expect(lanCalls('list')).toHaveLength(4);
  });

  it('shows why rooms cannot be heard, and a failed listing as a failure that keeps the rooms shown', async () => {
    lan = {
      ...lan,
      listen_error: '无法监听局域网房间：端口 4445 已被占用',
      rooms: [{ address: '10.0.0.2:25565', motd: '房间', host: '10.0.0.2', port: 25565, last_seen: 1 }],
    };
    await openServers();
    fireEvent.click(screen.getByRole('button', { name: /^局域网 & 好友联机/ }));
    expect((await screen.findByTestId('lan-listen-error')).textContent).toBe('无法发现局域网房间：无法监听局域网房间：端口 4445 已被占用');
    await screen.findByText('房间');
    backend.on('lan_ctl', () => {
      throw '局域网服务无响应';
    });
    fireEvent.click(screen.getByRole('button', { name: '立即扫描' }));
    expect((await screen.findByTestId('lan-error')).textContent).toContain('获取局域网房间失败：局域网服务无响应');
    expect(screen.getByText('房间')).toBeTruthy();
    expect(screen.queryByText(/暂未发现/)).toBeNull();
  });

  it('broadcasts the room typed (or the default name), refuses a bad port, and stops', async () => {
    await openServers();
    fireEvent.click(screen.getByRole('button', { name: /^局域网 & 好友联机/ }));
    const nameField = await screen.findByLabelText('房间显示名称');
    const portField = screen.getByLabelText('端口');

    fireEvent.change(portField, { target: { value: '70000' } });
    fireEvent.click(screen.getByRole('button', { name: '开始广播' }));
    await waitFor(() => expect(toastTexts()).toContain('warn:端口须为 1 到 65535 之间的整数'));
    expect(lanCalls('start_broadcast')).toHaveLength(0);

    fireEvent.change(nameField, { target: { value: '  ' } });
    fireEvent.change(portField, { target: { value: '' } });
    fireEvent.click(screen.getByRole('button', { name: '开始广播' }));
    // The button says 停止广播 at once, and is clicked once the list read after the start is in.
    await waitFor(() => expect((screen.getByRole('button', { name: '停止广播' }) as HTMLButtonElement).disabled).toBe(false));
    expect(lanCalls('start_broadcast').map((a) => a.req)).toEqual([
      { action: 'start_broadcast', motd: 'Quarn 联机房间', port: 25565 },
    ]);
    expect(toastTexts()).toContain('success:正在向局域网广播房间（端口 25565）');
    expect((screen.getByLabelText('房间显示名称') as HTMLInputElement).disabled).toBe(true);

    fireEvent.click(screen.getByRole('button', { name: '停止广播' }));
    await screen.findByRole('button', { name: '开始广播' });
    expect(lanCalls('stop_broadcast')).toHaveLength(1);
    expect((screen.getByLabelText('房间显示名称') as HTMLInputElement).disabled).toBe(false);
  });

  it('a failed broadcast says so and keeps the state it had', async () => {
    await openServers();
    fireEvent.click(screen.getByRole('button', { name: /^局域网 & 好友联机/ }));
    await screen.findByLabelText('端口');
    backend.on('lan_ctl', ({ req }: Args) => {
      if ((req as { action: string }).action === 'start_broadcast') throw '局域网服务无响应';
      return lan;
    });
    fireEvent.click(screen.getByRole('button', { name: '开始广播' }));
    await waitFor(() => expect(toastTexts()).toContain('error:开始广播失败：局域网服务无响应'));
    expect(screen.getByRole('button', { name: '开始广播' })).toBeTruthy();
  });

  it('installs a tunnel mod into the current instance through the catalogue', async () => {
    backend
      .on('market_search', () => ({ hits: [{ id: 'e4', title: 'e4mc', platform: 'modrinth' }], total_hits: 1 }))
      .on('market_install', () => 'e4mc.jar');
    await openServers();
    fireEvent.click(screen.getByRole('button', { name: /^局域网 & 好友联机/ }));
    await waitFor(() => expect(document.querySelector('.lan-card b')?.textContent).toBe('fab · Fabric'));
    fireEvent.click(screen.getByRole('button', { name: /一键安装 e4mc/ }));
    await waitFor(() => expect(backend.callsOf('market_install')).toHaveLength(1));
    expect(backend.callsOf('market_install')[0]).toMatchObject({ instance_id: 'fab', project_id: 'e4', loader: 'Fabric' });
  });
});
