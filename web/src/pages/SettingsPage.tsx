// The settings page: five tabs over the global settings, each control writing through
// `setSettings` at once. A game root or a Java executable is kept only after the backend has
// looked at it; a refusal says why under its control.

import { useEffect, useMemo, useState, type ReactNode } from 'react';
import {
  Cpu,
  Download,
  FolderOpen,
  HardDrive,
  Image as ImageIcon,
  Palette,
  RefreshCw,
  Search,
  Sparkles,
  Trash2,
  User,
  Users,
} from 'lucide-react';
import type { JavaInfo } from '../api/types';
import { showConfirm } from '../components/Confirm';
import { Segmented, SideItem, WindowSizeFields } from '../components/Controls';
import { RootField } from '../components/RootField';
import { SkinHead } from '../components/Skin';
import { useActiveAccount, useAppModel, useRoute, useSettings, useWallpaper } from '../state/app';
import { userMessage } from '../state/errors';
import {
  accentSwatches,
  createPreferenceActions,
  currentTab,
  isolationShown,
  javaOptions,
  memoryText,
  presetSize,
  sameColor,
  settingsTabs,
  sizeFromInput,
  sizePresets,
  wallpaperLook,
  type Checked,
  type SettingsTab,
} from '../state/preferences';
import { useRequest } from '../state/request';
import { accountKindLabel } from '../state/settings';
import { DEFAULT_ACCENT_HEX } from '../state/theme';
import './SettingsPage.css';

const tabIcons: Record<SettingsTab, ReactNode> = {
  account: <User size={16} />,
  appearance: <Palette size={16} />,
  download: <Download size={16} />,
  runtime: <Cpu size={16} />,
  storage: <HardDrive size={16} />,
};

/** The page's checked actions over the app's stores (one set per mounted screen). */
export function usePreferenceActions() {
  const app = useAppModel();
  return useMemo(
    () =>
      createPreferenceActions({
        api: app.api,
        settings: app.settings,
        toasts: app.toasts,
        wallpaper: app.wallpaper,
        confirm: (title, message) => showConfirm({ title, message, confirmText: '仍要使用', cancelText: '不用了' }),
      }),
    [app],
  );
}

/** Why the last value was not kept (or what was kept), under the control it belongs to. */
export function CheckNote({ result, testId }: { result: Checked | null; testId?: string }) {
  if (!result) return null;
  if (result.ok) {
    return result.note ? (
      <p className="set-note muted small" role="status" data-testid={testId}>
        {result.note}
      </p>
    ) : null;
  }
  return (
    <p className="set-note danger-text small" role="alert" data-testid={testId}>
      {result.reason}
    </p>
  );
}

function Item({ title, desc, children, testId }: { title: ReactNode; desc: ReactNode; children: ReactNode; testId?: string }) {
  return (
    <section className="set-item card" data-testid={testId}>
      <div className="set-item-head">
        <h3>{title}</h3>
        <p className="muted small">{desc}</p>
      </div>
      <div className="set-item-body">{children}</div>
    </section>
  );
}

export function SettingsPage() {
  const app = useAppModel();
  const route = useRoute();
  const tab = currentTab(route);
  return (
    <div className="split-page settings-page">
      <nav className="sub-side" aria-label="设置分类">
        <h2 className="sub-sec-title">设置分类</h2>
        {settingsTabs.map((t) => (
          <SideItem key={t.id} page active={t.id === tab} onClick={() => app.nav.go({ page: 'settings', tab: t.id })}>
            {tabIcons[t.id]}
            {t.label}
          </SideItem>
        ))}
      </nav>
      <div className="sub-main set-main" data-testid={`settings-${tab}`}>
        <h2 className="set-title">{settingsTabs.find((t) => t.id === tab)?.label}</h2>
        {tab === 'account' && <AccountTab />}
        {tab === 'appearance' && <AppearanceTab />}
        {tab === 'download' && <DownloadTab />}
        {tab === 'runtime' && <RuntimeTab />}
        {tab === 'storage' && <StorageTab />}
      </div>
    </div>
  );
}

function AccountTab() {
  const app = useAppModel();
  const settings = useSettings();
  const account = useActiveAccount();
  const autoCheck = settings.autoUpdate !== false;
  return (
    <>
      <Item
        title="当前游戏账号"
        desc="支持微软正版登录、LittleSkin 外置皮肤站以及离线角色多账号自由切换。"
      >
        <div className="row-inline set-account">
          <SkinHead skin={account?.skin} size={48} />
          <div className="grow">
            <div className="row-inline">
              <span className="row-title">{account?.username || settings.username}</span>
              <span className={`badge badge-${account?.kind ?? 'offline'}`}>{accountKindLabel(account)}</span>
            </div>
            <div className="muted small">共保存了 {settings.accounts.length} 个游戏角色</div>
          </div>
          <button type="button" className="btn btn-primary" onClick={() => app.nav.show('account', true)}>
            <Users size={15} />
            管理账号 / 导入皮肤
          </button>
        </div>
      </Item>
      <Item title="首次使用向导" desc="重新打开三步快速引导，配置目录、账号与推荐版本。">
        <button type="button" className="btn btn-sm" onClick={() => app.nav.show('onboarding', true)}>
          <Sparkles size={14} />
          重新显示引导
        </button>
      </Item>
      <Item
        title="启动时检查更新"
        desc="打开软件时检测新版本并拉取更新日志；发现新版本只会提示，由你在更新中心确认后才下载替换并重启。"
      >
        <div className="row-inline">
          <label className="check-label">
            <input
              type="checkbox"
              checked={autoCheck}
              onChange={(e) => app.settings.setSettings({ autoUpdate: e.target.checked })}
            />
            {autoCheck ? '已启用启动时检查' : '不在启动时检查'}
          </label>
          <button type="button" className="btn btn-sm" onClick={() => app.nav.show('update', true)}>
            更新公告与源配置
          </button>
        </div>
      </Item>
    </>
  );
}

function AppearanceTab() {
  const app = useAppModel();
  const settings = useSettings();
  const wallpaper = useWallpaper();
  const actions = usePreferenceActions();
  const set = app.settings.setSettings;
  const look = wallpaperLook(settings);
  return (
    <>
      <Item title="明暗底色" desc="选择适合白天或夜间游玩的整体界面明暗配色。">
        <Segmented
          value={settings.theme}
          options={[
            { value: 'light', label: '清新浅色' },
            { value: 'dark', label: '护眼深色' },
          ]}
          onChange={(theme) => set({ theme: theme === 'dark' ? 'dark' : 'light' })}
        />
      </Item>
      <Item title="主题强调色" desc="同步改变顶栏、主按钮、选中指示条与高亮标签的颜色。">
        <div className="swatches" role="group" aria-label="主题强调色">
          {accentSwatches.map((s) => {
            const chosen = sameColor(settings.accentColor, s.color);
            return (
              <button
                type="button"
                key={s.color}
                className={`swatch${chosen ? ' active' : ''}`}
                aria-pressed={chosen}
                onClick={() => set({ accentColor: s.color })}
              >
                <span className="swatch-dot" style={{ background: s.color }} />
                {s.name}
              </button>
            );
          })}
          <label className="swatch swatch-custom">
            <input
              type="color"
              value={settings.accentColor || DEFAULT_ACCENT_HEX}
              onChange={(e) => set({ accentColor: e.target.value })}
            />
            自定义颜色
          </label>
        </div>
      </Item>
      <Item title="背景壁纸" desc="选择本地图片作为窗口背景，开启后卡片与侧栏自动切换为毛玻璃质感。" testId="wallpaper-item">
          <>
            <div className="row-inline">
              <button type="button" className="btn btn-sm btn-primary" onClick={() => void actions.pickWallpaper()}>
                <ImageIcon size={14} />
                选择本地壁纸图片…
              </button>
              {wallpaper && (
                <button type="button" className="btn btn-sm btn-danger" onClick={() => void actions.clearWallpaper()}>
                  <Trash2 size={14} />
                  清除壁纸
                </button>
              )}
            </div>
            {wallpaper && (
              <div className="set-sliders">
                <label className="field">
                  卡片不透明度：{look.percent}%
                  <input
                    type="range"
                    className="green-range"
                    min={0.55}
                    max={0.96}
                    step={0.02}
                    value={look.opacity}
                    onChange={(e) => set({ wpOpacity: Number(e.target.value) })}
                  />
                </label>
                <label className="field">
                  毛玻璃模糊度：{look.blur} px
                  <input
                    type="range"
                    className="green-range"
                    min={0}
                    max={28}
                    step={2}
                    value={look.blur}
                    onChange={(e) => set({ wpBlur: Number(e.target.value) })}
                  />
                </label>
              </div>
            )}
          </>
      </Item>
    </>
  );
}

function DownloadTab() {
  const app = useAppModel();
  const settings = useSettings();
  return (
    <Item
      title="版本与依赖下载镜像源"
      desc="国内网络环境强烈建议选择 BMCLAPI 极速源（感谢 BMCLAPI 下载镜像与 MCIM 模组镜像的维护者长期无偿提供服务）。"
    >
      <Segmented
        value={settings.source}
        options={[
          { value: 'bmclapi', label: 'BMCLAPI 国内极速源（推荐）' },
          { value: 'official', label: 'Mojang 官方源' },
        ]}
        onChange={(source) => app.settings.setSettings({ source })}
      />
    </Item>
  );
}

function RuntimeTab() {
  const app = useAppModel();
  const settings = useSettings();
  const actions = usePreferenceActions();
  const set = app.settings.setSettings;
  const [scan, runScan] = useRequest(app.api.detectJava);
  const [javaCheck, setJavaCheck] = useState<Checked | null>(null);
  const found: JavaInfo[] = scan.data ?? [];

  // A scan each time the tab opens, and again when the root changes while it shows.
  useEffect(() => {
    void runScan(settings.root || null);
  }, [runScan, settings.root]);

  const choose = async (path: string) => {
    setJavaCheck(null);
    setJavaCheck(await actions.chooseJava(path));
  };
  const pick = async () => {
    setJavaCheck(null);
    const r = await actions.pickJava();
    if (r) setJavaCheck(r);
  };

  return (
    <>
      <Item title="Java 运行环境" desc="保持自动选择即可；若本机缺少高版本所需的 Java 17 / 21，启动时会自动下载补全。" testId="java-item">
        <div className="row-inline">
          <button type="button" className="btn btn-sm" disabled={scan.loading} onClick={() => void runScan(settings.root || null)}>
            <RefreshCw size={14} className={scan.loading ? 'spin' : undefined} />
            扫描本机 Java
          </button>
          {scan.error && (
            <span className="danger-text small" role="alert">
              扫描本机 Java 失败：{userMessage(scan.error)}
            </span>
          )}
        </div>
        <div className="row-inline set-java">
          <select
            className="input grow"
            aria-label="Java 运行环境"
            value={settings.java}
            onChange={(e) => {
              const value = e.target.value;
              // A runtime of the scan and "auto" need no further look; the custom entry is the current value.
              if (value === 'auto' || found.some((j) => j.path === value)) {
                setJavaCheck(null);
                set({ java: value });
              } else void choose(value);
            }}
          >
            {javaOptions(settings.java, found).map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
          <button
            type="button"
            className="btn"
            onClick={() => void pick()}
          >
            <Search size={15} />
            手动指定…
          </button>
        </div>
        <CheckNote result={javaCheck} testId="java-check" />
      </Item>
      <Item
        title={
          <>
            全局最大内存分配：<span className="green-text">{memoryText(settings.memory)}</span>
          </>
        }
        desc="推荐值：一般原版与轻量优化 2–4 GB，大型模组整合包 6–8 GB（也可在首页为单个版本独立设置）。"
      >
        <input
          type="range"
          className="green-range full"
          aria-label="全局最大内存分配"
          min={1024}
          max={16384}
          step={512}
          value={settings.memory}
          onChange={(e) => set({ memory: Number(e.target.value) })}
        />
      </Item>
      <Item title="默认游戏窗口大小" desc="设置客户端启动时的初始窗口宽高像素。">
        <div className="row-inline">
          <WindowSizeFields
            width={settings.winWidth}
            height={settings.winHeight}
            onWidth={(text) => set({ winWidth: sizeFromInput(text, 854) })}
            onHeight={(text) => set({ winHeight: sizeFromInput(text, 480) })}
          />
          <select
            className="input"
            aria-label="常用窗口大小"
            value=""
            onChange={(e) => {
              // The list always shows its first entry again after a choice.
              const size = presetSize(e.target.value);
              if (size) set(size);
            }}
          >
            <option value="">常用预设…</option>
            {sizePresets.map((p) => (
              <option key={p.value} value={p.value}>
                {p.label}
              </option>
            ))}
          </select>
        </div>
      </Item>
      <Item title="额外 JVM 启动参数" desc="高级选项，多个参数用空格分隔，留空即可使用内置 G1GC 优化参数。">
        <input
          className="input full"
          aria-label="额外 JVM 启动参数"
          spellCheck={false}
          placeholder="例如 -XX:+AlwaysPreTouch"
          value={settings.extraJvm}
          onChange={(e) => set({ extraJvm: e.target.value })}
        />
      </Item>
    </>
  );
}

function StorageTab() {
  const app = useAppModel();
  const settings = useSettings();
  const actions = usePreferenceActions();
  const [rootCheck, setRootCheck] = useState<Checked | null>(null);
  const commit = async (path: string) => {
    setRootCheck(null);
    const r = await actions.commitRoot(path);
    // A commit overtaken by a later one leaves the field and its note to that one.
    if (!(r.ok && r.superseded)) setRootCheck(r);
    return r.ok;
  };
  return (
    <>
      <Item
        title="游戏存储根目录"
        desc="点击「打开」把旧的 .minecraft / versions / saves 文件夹粘贴进去，夸恩会自动识别。"
        testId="root-item"
      >
        <RootField
          value={settings.root}
          onCommit={commit}
          onError={(m) => app.toasts.show(m, 'error')}
        >
          <button
            type="button"
            className="btn"
            disabled={!settings.root}
            onClick={() => void actions.openRoot()}
          >
            <FolderOpen size={15} />
            打开
          </button>
        </RootField>
        <CheckNote result={rootCheck} testId="root-check" />
      </Item>
      <Item
        title="版本目录隔离模式"
        desc="智能自动模式下，有独立目录的版本互不干扰，同时兼容直接读取旧的未隔离 .minecraft 根目录。"
      >
        <Segmented
          value={isolationShown(settings.isolation)}
          options={[
            { value: 'auto', label: '智能自动（推荐）' },
            { value: 'isolated', label: '强制独立隔离 (versions/版本)' },
            { value: 'shared', label: '全局共用根目录' },
          ]}
          onChange={(isolation) => app.settings.setSettings({ isolation })}
        />
      </Item>
    </>
  );
}
