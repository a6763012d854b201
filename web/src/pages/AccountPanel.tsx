// The account panel: the saved accounts and the active one, sign-in (Microsoft, a Yggdrasil
// skin site with the choice of a character, offline) and the wardrobe (a skin from a file or a
// premium player, previewed front and back, applied, reset or exported). `AccountModal` shows
// it in the wide dialog. The backend keeps no accounts: every account a command answers is
// stored in the settings, and every later call passes it back whole.

import { useId, useState, type ChangeEvent, type FormEvent } from 'react';
import {
  ArrowLeft,
  Check,
  Download,
  ExternalLink,
  ImagePlus,
  Loader2,
  Palette,
  Plus,
  RefreshCw,
  RotateCcw,
  Search,
  ShieldCheck,
  Trash2,
  Upload,
  User,
} from 'lucide-react';
import { inBrowserMode } from '../api/bridge';
import type { Account, MsSignInAddress } from '../api/types';
import { Segmented } from '../components/Controls';
import { Modal } from '../components/Modal';
import { SkinBodyPreview, SkinHead } from '../components/Skin';
import { isSkinSize, type YggChoice } from '../state/accounts';
import { useActiveAccount, useAppModel, useSettings } from '../state/app';
import { accountKindLabel } from '../state/settings';
import './AccountPanel.css';

/** The preset skin site's Yggdrasil API root. */
export const littleSkinApiRoot = 'https://littleskin.cn/api/yggdrasil';

export type AccountTab = 'skin' | 'microsoft' | 'yggdrasil' | 'offline';

const tabs: { value: AccountTab; label: string }[] = [
  { value: 'skin', label: '角色皮肤' },
  { value: 'microsoft', label: '微软正版' },
  { value: 'yggdrasil', label: 'LittleSkin' },
  { value: 'offline', label: '离线角色' },
];

function kindBadge(account: Account | null): string {
  if (account?.kind === 'microsoft') return 'badge badge-microsoft';
  if (account?.kind === 'yggdrasil') return 'badge badge-yggdrasil';
  return 'badge';
}

// A record kept by an older build or edited by hand may lack its UUID; the row still shows.
function shortUuid(uuid: string | undefined): string {
  if (!uuid) return '—';
  return uuid.length > 12 ? `${uuid.slice(0, 8)}…${uuid.slice(-4)}` : uuid;
}

const modelOf = (account: Account | null) => (account?.skin_model === 'slim' ? 'slim' : 'classic');

export function AccountModal({ initialTab = 'skin', onClose }: { initialTab?: AccountTab; onClose: () => void }) {
  return (
    <Modal
      title="角色皮肤衣柜 & 多账号管理"
      wide
      onClose={onClose}
      footer={
        <button type="button" className="btn btn-primary" onClick={onClose}>
          完成
        </button>
      }
    >
      <AccountPanel initialTab={initialTab} />
    </Modal>
  );
}

export function AccountPanel({ initialTab = 'skin' }: { initialTab?: AccountTab }) {
  const app = useAppModel();
  const flows = app.accounts;
  const settings = useSettings();
  const active = useActiveAccount();
  const ids = useId();
  const browserMode = inBrowserMode();

  const [tab, setTab] = useState<AccountTab>(initialTab);
  const [signingIn, setSigningIn] = useState(false);
  const [refreshingId, setRefreshingId] = useState<string | null>(null);
  const [offlineName, setOfflineName] = useState('');
  const [yggSite, setYggSite] = useState<'littleskin' | 'custom'>('littleskin');
  const [yggServerUrl, setYggServerUrl] = useState('');
  const [yggUsername, setYggUsername] = useState('');
  const [yggPassword, setYggPassword] = useState('');
  const [profileChoice, setProfileChoice] = useState<YggChoice | null>(null);
  const [msAddress, setMsAddress] = useState<MsSignInAddress | null>(null);
  const [msPasted, setMsPasted] = useState('');
  const [wardrobeSkin, setWardrobeSkin] = useState<string | null>(active?.skin ?? null);
  const [wardrobeModel, setWardrobeModel] = useState(modelOf(active));
  const [fetchName, setFetchName] = useState('');
  const [skinBusy, setSkinBusy] = useState(false);

  // A switch, a sign-in, an apply, a reset or a refresh of the active account starts the
  // wardrobe again from it, dropping a skin that was not applied.
  const activeKey = `${active?.id ?? ''}|${active?.skin ?? ''}|${active?.skin_model ?? ''}`;
  const [wardrobeFor, setWardrobeFor] = useState(activeKey);
  if (wardrobeFor !== activeKey) {
    setWardrobeFor(activeKey);
    setWardrobeSkin(active?.skin ?? null);
    setWardrobeModel(modelOf(active));
  }

  const onSkinTab = tab === 'skin';
  const previewSkin = onSkinTab ? wardrobeSkin : (active?.skin ?? null);
  const previewSlim = onSkinTab ? wardrobeModel === 'slim' : active?.skin_model === 'slim';
  const skinDirty =
    onSkinTab && ((!!wardrobeSkin && wardrobeSkin !== active?.skin) || wardrobeModel !== (active?.skin_model || 'classic'));
  const accounts = settings.accounts;

  const changeTab = (next: string) => {
    setTab(next as AccountTab);
    setProfileChoice(null);
  };

  const busyWhile = async <T,>(set: (b: boolean) => void, work: () => Promise<T>): Promise<T> => {
    set(true);
    try {
      return await work();
    } finally {
      set(false);
    }
  };

  const signInMicrosoft = () =>
    void busyWhile(setSigningIn, async () => {
      const address = await flows.signInMicrosoft();
      setMsAddress(address);
      setMsPasted('');
    });

  const finishMicrosoft = (e: FormEvent) => {
    e.preventDefault();
    void busyWhile(setSigningIn, async () => {
      if (await flows.finishMicrosoft(msPasted)) {
        setMsAddress(null);
        setMsPasted('');
      }
    });
  };

  const addOfflineAccount = (e: FormEvent) => {
    e.preventDefault();
    void flows.addOffline(offlineName).then((added) => added && setOfflineName(''));
  };

  const signInYggdrasil = (e: FormEvent) => {
    e.preventDefault();
    const server = yggSite === 'littleskin' ? littleSkinApiRoot : yggServerUrl;
    void busyWhile(setSigningIn, async () => {
      const r = await flows.signInYggdrasil(server, yggUsername, yggPassword);
      if (r === 'done') setYggPassword('');
      else if (r) setProfileChoice(r);
    });
  };

  const chooseYggProfile = (profile: YggChoice['profiles'][number]) => {
    if (!profileChoice) return;
    const choice = profileChoice;
    void busyWhile(setSigningIn, async () => {
      if (await flows.chooseProfile(choice, profile)) {
        setProfileChoice(null);
        setYggPassword('');
      }
    });
  };

  const refreshSavedAccount = async (account: Account) => {
    setRefreshingId(account.id);
    try {
      await flows.refresh(account);
    } finally {
      setRefreshingId((current) => (current === account.id ? null : current));
    }
  };

  const pickSkinFile = () =>
    void busyWhile(setSkinBusy, async () => {
      const uri = await flows.pickSkinFile();
      if (uri) setWardrobeSkin(uri);
    });

  const readSkinInPage = (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    e.target.value = '';
    if (!file) return;
    const reader = new FileReader();
    reader.onload = () => {
      const uri = typeof reader.result === 'string' ? reader.result : '';
      const image = new Image();
      image.onload = () => {
        const { naturalWidth: w, naturalHeight: h } = image;
        if (!isSkinSize(w, h)) {
          app.toasts.show(`皮肤尺寸不合规 (${w}×${h})，请选择 64×64 或 64×32 的 PNG 皮肤`, 'error');
          return;
        }
        setWardrobeSkin(uri);
        app.toasts.show(`已载入皮肤「${file.name}」（${w}×${h}）`, 'info');
      };
      image.src = uri;
    };
    reader.readAsDataURL(file);
  };

  const fetchSkinByName = (e: FormEvent) => {
    e.preventDefault();
    void busyWhile(setSkinBusy, async () => {
      const skin = await flows.fetchSkin(fetchName);
      if (!skin) return;
      setWardrobeSkin(skin.data_uri);
      setWardrobeModel(skin.model === 'slim' ? 'slim' : 'classic');
    });
  };

  const applySkin = () => void busyWhile(setSkinBusy, () => flows.applySkin(wardrobeSkin, wardrobeModel));

  const resetSkin = () =>
    void busyWhile(setSkinBusy, async () => {
      if (await flows.resetSkin()) setWardrobeSkin(null);
    });

  const exportSkin = () => {
    const image = wardrobeSkin ?? active?.skin;
    if (!image) return;
    const link = document.createElement('a');
    link.href = image;
    link.download = `${active?.username || 'skin'}.png`;
    document.body.appendChild(link);
    link.click();
    link.remove();
  };

  const kindNote =
    active?.kind === 'microsoft'
      ? '当前为「微软正版」角色：点击应用将直接上传至 Mojang 官方正版服务器，所有多人服与单人存档同步生效。'
      : active?.kind === 'yggdrasil'
        ? '当前为「外置皮肤站」角色：点击应用将同步上传至对应皮肤站角色衣柜。'
        : '当前为「离线模式」角色：保存后每次启动游戏会自动挂载内置皮肤资源包，无需装任何 Mod 进游戏即刻可见！';

  return (
    <div className="acc-panel">
      <div className="acc-left">
        <div className="acc-stage">
          <span className="acc-figures" title="左侧正面 · 右侧背面">
            <SkinBodyPreview skin={previewSkin} height={102} side="front" slim={previewSlim} />
            <SkinBodyPreview skin={previewSkin} height={102} side="back" slim={previewSlim} />
          </span>
          <div className="acc-stage-info">
            <div className="acc-stage-name clamp1">{active?.username ?? 'Steve'}</div>
            <div className="row-inline">
              <span className={kindBadge(active)}>{accountKindLabel(active)}</span>
              <span className="badge">{previewSlim ? 'Alex 细臂' : 'Steve 粗臂'}</span>
            </div>
            {onSkinTab ? (
              <p className="muted tiny">正面与背面双视角实时预览</p>
            ) : (
              <button type="button" className="btn btn-sm" onClick={() => changeTab('skin')}>
                <Palette size={14} /> 更换 / 导入角色皮肤
              </button>
            )}
          </div>
        </div>

        <h3 className="acc-heading">已保存的账号 ({accounts.length})</h3>
        {accounts.length === 0 ? (
          <p className="muted small acc-empty">还没有添加账号，请在右侧登录或创建角色</p>
        ) : (
          <ul className="acc-list" aria-label="已保存的账号">
            {accounts.map((a) => {
              const isActive = a.id === active?.id;
              return (
                <li key={a.id} className={`acc-row${isActive ? ' active' : ''}`} data-id={a.id}>
                  <button
                    type="button"
                    className="acc-row-main"
                    aria-current={isActive ? 'true' : undefined}
                    onClick={() => app.settings.setSettings({ activeAccountId: a.id, username: a.username })}
                  >
                    <SkinHead skin={a.skin} size={36} />
                    <span className="row-main">
                      <span className="row-inline">
                        <b className="clamp1">{a.username}</b>
                        <span className={kindBadge(a)}>{accountKindLabel(a)}</span>
                      </span>
                      <span className="muted tiny">UUID: {shortUuid(a.uuid)}</span>
                    </span>
                    {isActive && <Check size={16} className="green-text" aria-label="当前账号" />}
                  </button>
                  {a.kind !== 'offline' && (
                    <button
                      type="button"
                      className="icon-btn"
                      title="刷新令牌与皮肤"
                      aria-label={`刷新令牌与皮肤：${a.username}`}
                      onClick={() => void refreshSavedAccount(a)}
                    >
                      <RefreshCw size={15} className={refreshingId === a.id ? 'spin' : undefined} />
                    </button>
                  )}
                  <button
                    type="button"
                    className="icon-btn"
                    title="移除账号"
                    aria-label={`移除账号：${a.username}`}
                    onClick={() => app.settings.removeAccount(a.id)}
                  >
                    <Trash2 size={15} />
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </div>

      <div className="acc-right">
        <h3 className="acc-heading">角色衣柜与账号登录</h3>
        <Segmented value={tab} options={tabs} onChange={changeTab} />

        {tab === 'skin' && (
          <div className="acc-pane">
            <div className="field">1. 导入自定义皮肤贴图（支持 64×64 / 64×32 / 高清 PNG）</div>
            <div className="row-inline acc-actions">
              <button type="button" className="btn btn-primary" disabled={skinBusy} onClick={pickSkinFile}>
                <ImagePlus size={15} /> 选择本地 PNG 皮肤…
              </button>
              <label className="btn">
                <Upload size={15} /> 浏览器选图
                <input type="file" accept="image/png" className="visually-hidden" onChange={readSkinInPage} />
              </label>
              {(wardrobeSkin || active?.skin) && (
                <button type="button" className="btn" title="导出保存当前皮肤 PNG" onClick={exportSkin}>
                  <Download size={15} /> 导出 PNG
                </button>
              )}
            </div>

            <form className="acc-fetch" onSubmit={fetchSkinByName}>
              <label className="field" htmlFor={`${ids}-fetch`}>
                2. 或输入正版玩家 ID 一键提取同款皮肤
              </label>
              <div className="row-inline">
                <input
                  id={`${ids}-fetch`}
                  className="input grow"
                  value={fetchName}
                  placeholder="如 Notch、jeb_ 或任意正版玩家名"
                  onChange={(e) => setFetchName(e.target.value)}
                />
                <button type="submit" className="btn" disabled={skinBusy}>
                  {skinBusy ? <Loader2 size={15} className="spin" /> : <Search size={15} />} 提取皮肤
                </button>
              </div>
            </form>

            <div className="field">3. 选择角色手臂模型</div>
            <Segmented
              value={wardrobeModel}
              options={[
                { value: 'classic', label: 'Steve 经典粗手臂 (4px)' },
                { value: 'slim', label: 'Alex 纤细手臂 (3px)' },
              ]}
              onChange={(v) => setWardrobeModel(v === 'slim' ? 'slim' : 'classic')}
            />

            <p className="muted small acc-note">{kindNote}</p>

            <div className="row-inline acc-apply">
              {active?.skin && (
                <button type="button" className="btn btn-danger" disabled={skinBusy} onClick={resetSkin}>
                  <RotateCcw size={15} /> 恢复默认皮肤
                </button>
              )}
              <button
                type="button"
                className="btn btn-primary grow"
                disabled={skinBusy || !wardrobeSkin}
                onClick={applySkin}
              >
                {skinBusy ? <Loader2 size={15} className="spin" /> : <Check size={15} />}{' '}
                {skinDirty ? `应用皮肤至「${active?.username ?? '当前角色'}」` : '保存并同步当前皮肤'}
              </button>
            </div>
          </div>
        )}

        {tab === 'microsoft' && (
          <div className="acc-pane">
            <div className="card acc-info">
              <ShieldCheck size={22} className="green-text" />
              <div>
                <div className="row-title">Microsoft 官方安全授权登录</div>
                <p className="muted small">
                  {browserMode
                    ? '浏览器模式下不会弹出登录窗口：点击下方按钮后会给出微软官方登录页面，在浏览器中登录授权后把停留页面的地址粘贴回来，即可获取正版启动凭证与正版皮肤。'
                    : '点击下方按钮将弹出微软官方登录窗口，授权后自动获取正版启动凭证与正版皮肤，支持直接在「角色皮肤」页上传更换正版皮肤。'}
                </p>
              </div>
            </div>
            {msAddress ? (
              <form className="acc-ms-paste" onSubmit={finishMicrosoft}>
                <p className="small">
                  1. 在浏览器中打开微软登录页面并完成登录：
                  <a className="link-btn" href={msAddress.sign_in_url} target="_blank" rel="noreferrer">
                    <ExternalLink size={14} /> 打开微软登录页面
                  </a>
                </p>
                <label className="field" htmlFor={`${ids}-ms`}>
                  2. 登录完成后浏览器会停在以 {msAddress.redirect_prefix} 开头的页面（可能是空白页），请复制地址栏中的完整地址粘贴到这里
                </label>
                <input
                  id={`${ids}-ms`}
                  className="input"
                  value={msPasted}
                  placeholder={`${msAddress.redirect_prefix}?code=…`}
                  onChange={(e) => setMsPasted(e.target.value)}
                />
                <div className="row-inline acc-actions">
                  <button type="button" className="btn btn-sm" onClick={() => setMsAddress(null)}>
                    <ArrowLeft size={14} /> 返回上一步
                  </button>
                  <button type="submit" className="btn btn-primary grow" disabled={signingIn}>
                    {signingIn ? <Loader2 size={15} className="spin" /> : <ShieldCheck size={15} />} 完成微软登录
                  </button>
                </div>
              </form>
            ) : (
              <button type="button" className="btn btn-primary btn-lg full" disabled={signingIn} onClick={signInMicrosoft}>
                {signingIn ? (
                  <>
                    <Loader2 size={16} className="spin" />{' '}
                    {browserMode ? '正在准备微软登录页面…' : '正在等待微软窗口登录与验证…'}
                  </>
                ) : (
                  <>
                    <ShieldCheck size={16} /> {browserMode ? '开始微软官方登录' : '打开微软官方窗口登录'}
                  </>
                )}
              </button>
            )}
          </div>
        )}

        {tab === 'yggdrasil' && !profileChoice && (
          <form className="acc-pane" onSubmit={signInYggdrasil}>
            <div className="field">选择皮肤站</div>
            <Segmented
              value={yggSite}
              options={[
                { value: 'littleskin', label: 'LittleSkin 皮肤站' },
                { value: 'custom', label: '自定义皮肤站' },
              ]}
              onChange={(v) => setYggSite(v === 'custom' ? 'custom' : 'littleskin')}
            />
            {yggSite === 'custom' && (
              <label className="field">
                Yggdrasil API 或皮肤站网址
                <input
                  className="input"
                  value={yggServerUrl}
                  placeholder="如 https://skin.example.com/api/yggdrasil"
                  onChange={(e) => setYggServerUrl(e.target.value)}
                />
              </label>
            )}
            <label className="field">
              皮肤站邮箱 / 用户名
              <input
                className="input"
                value={yggUsername}
                placeholder="输入注册邮箱"
                autoComplete="username"
                onChange={(e) => setYggUsername(e.target.value)}
              />
            </label>
            <label className="field">
              登录密码
              <input
                className="input"
                type="password"
                value={yggPassword}
                placeholder="输入皮肤站密码"
                autoComplete="current-password"
                onChange={(e) => setYggPassword(e.target.value)}
              />
            </label>
            <p className="muted small acc-note">启动时自动下载并注入 authlib-injector 加载高清皮肤与披风</p>
            <button type="submit" className="btn btn-primary btn-lg full" disabled={signingIn}>
              {signingIn ? (
                <>
                  <Loader2 size={16} className="spin" /> 正在登录皮肤站…
                </>
              ) : (
                <>
                  <Plus size={16} /> 登录并添加外置账号
                </>
              )}
            </button>
          </form>
        )}

        {tab === 'yggdrasil' && profileChoice && (
          <div className="acc-pane">
            <div className="row-title">该账号在「{profileChoice.server_name}」有多个角色，请选择：</div>
            <div className="acc-profiles">
              {profileChoice.profiles.map((p) => (
                <button
                  type="button"
                  key={p.id}
                  className="btn acc-profile"
                  disabled={signingIn}
                  onClick={() => chooseYggProfile(p)}
                >
                  <User size={16} />
                  <span className="row-main">
                    <b>{p.name}</b>
                    <span className="muted tiny">{p.id}</span>
                  </span>
                </button>
              ))}
            </div>
            <button type="button" className="btn btn-sm" onClick={() => setProfileChoice(null)}>
              <ArrowLeft size={14} /> 返回上一步
            </button>
          </div>
        )}

        {tab === 'offline' && (
          <form className="acc-pane" onSubmit={addOfflineAccount}>
            <label className="field">
              离线游戏角色名（英文、数字或下划线）
              <input
                className="input"
                value={offlineName}
                placeholder="例如 Steve / Alex"
                onChange={(e) => setOfflineName(e.target.value)}
              />
            </label>
            <p className="muted small acc-note">创建后可在「角色皮肤」页自由导入自定义 PNG 皮肤，进游戏直接生效</p>
            <button type="submit" className="btn btn-primary btn-lg full">
              <Plus size={16} /> 添加离线角色
            </button>
          </form>
        )}
      </div>
    </div>
  );
}
