// What the settings page and the first-run wizard decide without React: the tabs and swatches,
// the texts derived from settings, the number inputs' fallbacks, and the actions that keep a
// folder or a Java executable only after the backend has looked at it.

import type { BackendApi } from '../api/backendApi';
import type { JavaInfo } from '../api/types';
import { userMessage, failedText } from './errors';
import type { Route } from './nav';
import { createRequest } from './request';
import type { AppSettings } from './settings';
import type { SettingsStore } from './settingsStore';
import type { Store } from './store';
import { DEFAULT_ACCENT_HEX } from './theme';
import type { ToastStore } from './toasts';

export type SettingsTab = 'account' | 'appearance' | 'download' | 'runtime' | 'storage';

export const settingsTabs: { id: SettingsTab; label: string }[] = [
  { id: 'account', label: '游戏账号' },
  { id: 'appearance', label: '界面外观' },
  { id: 'download', label: '下载源设置' },
  { id: 'runtime', label: '游戏运行' },
  { id: 'storage', label: '存储目录' },
];

export const accentSwatches: { name: string; color: string }[] = [
  { name: '草方块绿', color: DEFAULT_ACCENT_HEX },
  { name: '钻石剑青', color: '#0CA678' },
  { name: '青金石蓝', color: '#2563EB' },
  { name: '末影紫晶', color: '#7C3AED' },
  { name: '樱花木粉', color: '#DB2777' },
  { name: '烈焰棒橙', color: '#EA580C' },
];

export const sizePresets: { value: string; label: string }[] = [
  { value: '854x480', label: '854 × 480 (默认)' },
  { value: '1280x720', label: '1280 × 720 (720P)' },
  { value: '1600x900', label: '1600 × 900 (900P)' },
  { value: '1920x1080', label: '1920 × 1080 (1080P)' },
];

export const isolationModes = ['auto', 'isolated', 'shared'] as const;

export const JAVA_PICK_TITLE = '选择 java.exe 或 javaw.exe';
export const JAVA_PICK_FILTER = 'Java 可执行文件 (java.exe;javaw.exe)|java.exe;javaw.exe|所有文件 (*.*)|*.*';
export const WALLPAPER_PICK_TITLE = '选择夸恩背景壁纸图片';
export const WALLPAPER_PICK_FILTER =
  '图片文件 (*.png;*.jpg;*.jpeg;*.webp;*.gif)|*.png;*.jpg;*.jpeg;*.webp;*.gif|所有文件 (*.*)|*.*';

/** The tab the route names, else the account tab. */
export function currentTab(route: Route): SettingsTab {
  return settingsTabs.find((t) => t.id === route.tab)?.id ?? 'account';
}

export function sameColor(a: unknown, b: string): boolean {
  return typeof a === 'string' && a.toLowerCase() === b.toLowerCase();
}

/** "4096 MB（4.0 GB）"; a stored value that is not a number reads as the default. */
export function memoryText(memory: unknown): string {
  const mb = typeof memory === 'number' && Number.isFinite(memory) ? memory : 4096;
  return `${mb} MB（${(mb / 1024).toFixed(1)} GB）`;
}

const numberOr = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

/** The opacity slider's value and its label's percentage. */
export function wallpaperLook(settings: Pick<AppSettings, 'wpOpacity' | 'wpBlur'>) {
  const opacity = numberOr(settings.wpOpacity, 0.86);
  const blur = numberOr(settings.wpBlur, 12);
  return { opacity, blur, percent: Math.round(opacity * 100) };
}

/** A typed width or height: empty, zero and non-numbers give the fallback; nothing else is bounded. */
export function sizeFromInput(text: string, fallback: number): number {
  const n = Number(text);
  return text.trim() === '' || !Number.isFinite(n) || n === 0 ? fallback : n;
}

/** A preset's width and height, or null when it does not name two non-zero numbers. */
export function presetSize(value: string): { winWidth: number; winHeight: number } | null {
  const [w, h] = value.split('x').map(Number);
  if (!w || !h || !Number.isFinite(w) || !Number.isFinite(h)) return null;
  return { winWidth: w, winHeight: h };
}

/** The segment the isolation control shows: empty reads "auto", an unknown value none. */
export function isolationShown(value: unknown): string {
  return value === '' || value === undefined || value === null ? 'auto' : String(value);
}

export interface JavaOption {
  value: string;
  label: string;
}

/** The Java select's options: automatic, every runtime the scan found, then a custom path. */
export function javaOptions(java: string, found: JavaInfo[]): JavaOption[] {
  const out: JavaOption[] = [{ value: 'auto', label: '智能自动选择 Java（推荐）' }];
  for (const j of found) out.push({ value: j.path, label: `Java ${j.major} (${j.version}) — ${j.path}` });
  if (java !== 'auto' && !found.some((j) => j.path === java)) out.push({ value: java, label: `自定义：${java}` });
  return out;
}

// ---------------------------------------------------------------------------------------------
// Checks before a value is kept

/** How a check ended; `superseded`: a later value was chosen meanwhile, and this one decides nothing. */
export type Checked = { ok: true; note?: string; superseded?: true } | { ok: false; reason: string };

/** A folder path the backend can take as it is: absolute in the Linux or the Windows form. */
export function isAbsolutePath(path: string): boolean {
  return path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path) || path.startsWith('\\\\');
}

const JAVA_NAMES = ['java', 'javaw', 'java.exe', 'javaw.exe'];

export function fileName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

/** Two paths name the same file, leaving aside the separator and a Windows drive's case. */
function samePath(a: string, b: string): boolean {
  const norm = (p: string) => {
    const s = p.replace(/\\/g, '/').replace(/\/+$/, '');
    return /^[A-Za-z]:\//.test(s) ? s.toLowerCase() : s;
  };
  return norm(a) === norm(b);
}

export type PreferenceApi = Pick<
  BackendApi,
  'instances' | 'detectJava' | 'pickFiles' | 'pickFolder' | 'setWallpaper' | 'clearWallpaper' | 'openFolder'
>;

export interface PreferenceDeps {
  api: PreferenceApi;
  settings: Pick<SettingsStore, 'settings' | 'setSettings'>;
  toasts: Pick<ToastStore, 'show'>;
  wallpaper: { uri: Store<string | null> };
  /** Asks the user a yes/no question (the page's confirmation dialog). */
  confirm: (title: string, message: string) => Promise<boolean>;
}

export function createPreferenceActions(d: PreferenceDeps) {
  const toast = d.toasts.show;
  const current = () => d.settings.settings.get();

  // The listing of the newest root asked for: one that answers after a later root was chosen
  // decides nothing (it neither replaces that root nor says anything under the field).
  const rootListing = createRequest((path: string, isolation: string) => d.api.instances(path, isolation));

  /**
   * Keeps `path` as the game root once the backend has listed it as one (the listing refuses
   * "/", the home folder and what lies above it, and a path it cannot make into a folder).
   */
  async function commitRoot(path: string): Promise<Checked> {
    const next = path.trim();
    if (next === current().root || !isAbsolutePath(next)) {
      rootListing.cancel();
      return next === current().root ? { ok: true } : { ok: false, reason: `请填写完整的文件夹路径：${next}` };
    }
    const out = await rootListing.run(next, current().isolation || 'auto');
    if (!out.ok) return 'stale' in out ? { ok: true, superseded: true } : { ok: false, reason: userMessage(out.error) };
    d.settings.setSettings({ root: next });
    return { ok: true };
  }

  /**
   * Keeps a Java executable for the launch. "auto" and a runtime of the scan are kept at once;
   * another file must be named java or javaw, and one the scan does not know is kept only when
   * the user says so, since the page cannot tell that it runs.
   */
  async function chooseJava(path: string): Promise<Checked> {
    if (path === 'auto') {
      d.settings.setSettings({ java: 'auto' });
      return { ok: true };
    }
    if (!JAVA_NAMES.includes(fileName(path).toLowerCase()))
      return { ok: false, reason: `「${fileName(path)}」不是 Java 程序：请选择 JDK / JRE 的 bin 文件夹中的 java 或 javaw` };
    let found: JavaInfo[];
    try {
      found = await d.api.detectJava(current().root || null);
    } catch (e) {
      return { ok: false, reason: `无法检查所选的 Java：${userMessage(e)}` };
    }
    const hit = found.find((j) => samePath(j.path, path));
    if (hit) {
      d.settings.setSettings({ java: hit.path });
      return { ok: true, note: `已选用 Java ${hit.major} (${hit.version})` };
    }
    const sure = await d.confirm(
      '无法确认这个 Java',
      `本机扫描到的 Java 中没有「${path}」，无法确认它能启动游戏。仍要使用它吗？`,
    );
    if (!sure) return { ok: false, reason: `未采用「${path}」：本机扫描没有找到这个 Java` };
    d.settings.setSettings({ java: path });
    return { ok: true, note: '已使用自定义 Java，启动时如无法运行会提示原因' };
  }

  /** The file picker for a Java executable; null when nothing was picked or the pick failed. */
  async function pickJava(): Promise<Checked | null> {
    try {
      const paths = await d.api.pickFiles(JAVA_PICK_TITLE, JAVA_PICK_FILTER, false);
      if (!paths?.length) return null;
      return await chooseJava(paths[0]);
    } catch (e) {
      toast(userMessage(e), 'error');
      return null;
    }
  }

  async function pickRoot(): Promise<Checked | null> {
    try {
      const path = await d.api.pickFolder('选择游戏存储根目录 (.quarn / .minecraft)');
      if (!path) return null;
      return await commitRoot(path);
    } catch (e) {
      toast(userMessage(e), 'error');
      return null;
    }
  }

  async function pickWallpaper(): Promise<void> {
    try {
      const paths = await d.api.pickFiles(WALLPAPER_PICK_TITLE, WALLPAPER_PICK_FILTER, false);
      if (!paths?.length) return;
      const answer = await d.api.setWallpaper(current().root, paths[0]);
      d.wallpaper.uri.set(answer.data_uri || null);
      toast('背景壁纸已应用！', 'success');
    } catch (e) {
      toast(userMessage(e), 'error');
    }
  }

  async function clearWallpaper(): Promise<void> {
    try {
      await d.api.clearWallpaper(current().root);
      d.wallpaper.uri.set(null);
      toast('已恢复纯色背景', 'info');
    } catch (e) {
      toast(userMessage(e), 'error');
    }
  }

  async function openRoot(): Promise<void> {
    try {
      await d.api.openFolder(current().root, []);
    } catch (e) {
      toast(failedText('打开游戏目录', e), 'error');
    }
  }

  return { commitRoot, chooseJava, pickJava, pickRoot, pickWallpaper, clearWallpaper, openRoot };
}

export type PreferenceActions = ReturnType<typeof createPreferenceActions>;

// ---------------------------------------------------------------------------------------------
// The first-run wizard

export interface WizardStep {
  n: 1 | 2 | 3;
  label: string;
}

export function wizardSteps(hasInstances: boolean): WizardStep[] {
  return [
    { n: 1, label: '确认存储目录' },
    { n: 2, label: '设置游戏账号' },
    { n: 3, label: hasInstances ? '已检测到版本' : '下载首个版本' },
  ];
}

/** With instances present the wizard ends after the account step. */
export const lastWizardStep = (hasInstances: boolean) => (hasInstances ? 2 : 3);

export function stepState(step: number, n: number, hasInstances: boolean): 'current' | 'done' | 'todo' {
  if (step === n) return 'current';
  if (step > n || (n === 3 && hasInstances)) return 'done';
  return 'todo';
}

/** The manifest entry the wizard offers: the latest release, else the first entry, else none. */
export function latestOffer<V extends { id: string }>(manifest: { latest?: { release?: string }; versions?: V[] } | null | undefined): V | null {
  const list = Array.isArray(manifest?.versions) ? manifest.versions : [];
  return list.find((v) => v.id === manifest?.latest?.release) ?? list[0] ?? null;
}
