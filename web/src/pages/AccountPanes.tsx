// The account panel's parts: the saved accounts, the wardrobe and the three ways to sign in.
// Each pane draws the state of its form hook (accountForms.ts) and acts through it.

import { useId, useLayoutEffect, useRef, useState, type InputHTMLAttributes, type RefObject } from 'react';
import {
  ArrowLeft,
  Check,
  Download,
  ExternalLink,
  ImagePlus,
  Loader2,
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
import type { Account } from '../api/types';
import { BusyButton, IconButton, Segmented } from '../components/Controls';
import { useFocusAcrossSwap } from '../components/focus';
import { SkinHead } from '../components/Skin';
import { useAppModel } from '../state/app';
import { accountKindLabel } from '../state/settings';
import type { MicrosoftSignIn, OfflineForm, Wardrobe, YggSignIn } from './accountForms';

export function kindBadge(account: Account | null): string {
  if (account?.kind === 'microsoft') return 'badge badge-microsoft';
  if (account?.kind === 'yggdrasil') return 'badge badge-yggdrasil';
  return 'badge';
}

// A record kept by an older build or edited by hand may lack its UUID; the row still shows.
function shortUuid(uuid: string | undefined): string {
  if (!uuid) return '—';
  return uuid.length > 12 ? `${uuid.slice(0, 8)}…${uuid.slice(-4)}` : uuid;
}

/** A labelled text field of a sign-in form. */
function TextField({ label, onText, ...input }: { label: string; onText: (text: string) => void } & InputHTMLAttributes<HTMLInputElement>) {
  return (
    <label className="field">
      {label}
      <input className="input" {...input} onChange={(e) => onText(e.target.value)} />
    </label>
  );
}

const armOptions = [
  { value: 'classic', label: 'Steve 经典粗手臂 (4px)' },
  { value: 'slim', label: 'Alex 纤细手臂 (3px)' },
];

const siteOptions = [
  { value: 'littleskin', label: 'LittleSkin 皮肤站' },
  { value: 'custom', label: '自定义皮肤站' },
];

function kindNote(active: Account | null): string {
  if (active?.kind === 'microsoft')
    return '当前为「微软正版」角色：点击应用将直接上传至 Mojang 官方正版服务器，所有多人服与单人存档同步生效。';
  if (active?.kind === 'yggdrasil') return '当前为「外置皮肤站」角色：点击应用将同步上传至对应皮肤站角色衣柜。';
  return '当前为「离线模式」角色：保存后每次启动游戏会自动挂载内置皮肤资源包，无需装任何 Mod 进游戏即刻可见！';
}

/**
 * The saved accounts: choose the active one, refresh a signed-in one, remove one. A removal
 * hands the focus to the account that took the removed one's place (the next, else the one
 * before), or with none left to the panel's chosen way of adding one (its tab of the sign-ins).
 */
export function SavedAccounts({ accounts, active }: { accounts: Account[]; active: Account | null }) {
  const app = useAppModel();
  const [refreshingId, setRefreshingId] = useState<string | null>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  // After a removal: the id of the account to focus, or null for the way of adding one.
  const focusNext = useRef<string | null | undefined>(undefined);

  const remove = (index: number) => {
    focusNext.current = (accounts[index + 1] ?? accounts[index - 1])?.id ?? null;
    app.settings.removeAccount(accounts[index].id);
  };

  useLayoutEffect(() => {
    const target = focusNext.current;
    if (target === undefined) return;
    focusNext.current = undefined;
    const panel = heading.current?.closest('.acc-panel');
    const el =
      target === null
        ? panel?.querySelector<HTMLElement>('.acc-right .segmented [aria-pressed="true"]')
        : [...(panel?.querySelectorAll<HTMLElement>('.acc-row') ?? [])]
            .find((row) => row.dataset.id === target)
            ?.querySelector<HTMLElement>('.acc-row-main');
    el?.focus();
  }, [accounts]);

  const refreshSavedAccount = async (account: Account) => {
    setRefreshingId(account.id);
    try {
      await app.accounts.refresh(account);
    } finally {
      setRefreshingId((current) => (current === account.id ? null : current));
    }
  };

  return (
    <>
      <h3 className="acc-heading" ref={heading}>
        已保存的账号 ({accounts.length})
      </h3>
      {accounts.length === 0 ? (
        <p className="muted small acc-empty">还没有添加账号，请在右侧登录或创建角色</p>
      ) : (
        <ul className="acc-list" aria-label="已保存的账号">
          {accounts.map((a, index) => {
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
                      <b className="acc-name">{a.username}</b>
                      <span className={kindBadge(a)}>{accountKindLabel(a)}</span>
                    </span>
                    <span className="muted tiny">UUID: {shortUuid(a.uuid)}</span>
                  </span>
                  {isActive && <Check size={16} className="green-text" aria-label="当前账号" />}
                </button>
                {a.kind !== 'offline' && (
                  <IconButton
                    title="刷新令牌与皮肤"
                    label={`刷新令牌与皮肤：${a.username}`}
                    onClick={() => void refreshSavedAccount(a)}
                  >
                    <RefreshCw size={15} className={refreshingId === a.id ? 'spin' : undefined} />
                  </IconButton>
                )}
                <IconButton title="移除账号" label={`移除账号：${a.username}`} onClick={() => remove(index)}>
                  <Trash2 size={15} />
                </IconButton>
              </li>
            );
          })}
        </ul>
      )}
    </>
  );
}

export function WardrobePane({ w, active }: { w: Wardrobe; active: Account | null }) {
  const ids = useId();
  return (
    <div className="acc-pane">
      <div className="field">1. 导入自定义皮肤贴图（支持 64×64 / 64×32 / 高清 PNG）</div>
      <div className="row-inline acc-actions">
        <BusyButton className="btn btn-primary" busy={w.busy} onClick={w.pickFile}>
          <ImagePlus size={15} /> 选择本地 PNG 皮肤…
        </BusyButton>
        <label className="btn file-pick">
          <Upload size={15} /> 浏览器选图
          <input type="file" accept="image/png" className="visually-hidden" onChange={w.readInPage} />
        </label>
        {(w.skin || active?.skin) && (
          <button type="button" className="btn" title="导出保存当前皮肤 PNG" onClick={w.exportPng}>
            <Download size={15} /> 导出 PNG
          </button>
        )}
      </div>

      <form className="acc-fetch" onSubmit={w.fetchByName}>
        <label className="field" htmlFor={`${ids}-fetch`}>
          2. 或输入正版玩家 ID 一键提取同款皮肤
        </label>
        <div className="row-inline">
          <input
            id={`${ids}-fetch`}
            className="input grow"
            value={w.fetchName}
            placeholder="如 Notch、jeb_ 或任意正版玩家名"
            onChange={(e) => w.setFetchName(e.target.value)}
          />
          <BusyButton type="submit" className="btn" busy={w.busy}>
            {w.busy ? <Loader2 size={15} className="spin" /> : <Search size={15} />} 提取皮肤
          </BusyButton>
        </div>
      </form>

      <div className="field">3. 选择角色手臂模型</div>
      <Segmented value={w.model} options={armOptions} onChange={(v) => w.setModel(v === 'slim' ? 'slim' : 'classic')} />

      <p className="muted small acc-note">{kindNote(active)}</p>

      <div className="row-inline acc-apply">
        {active?.skin && (
          <BusyButton className="btn btn-danger" busy={w.busy} onClick={w.reset}>
            <RotateCcw size={15} /> 恢复默认皮肤
          </BusyButton>
        )}
        <BusyButton className="btn btn-primary grow" busy={w.busy} disabled={!w.skin} onClick={w.apply}>
          {w.busy ? <Loader2 size={15} className="spin" /> : <Check size={15} />}{' '}
          {w.dirty ? `应用皮肤至「${active?.username ?? '当前角色'}」` : '保存并同步当前皮肤'}
        </BusyButton>
      </div>
    </div>
  );
}

export function MicrosoftPane({ ms }: { ms: MicrosoftSignIn }) {
  const ids = useId();
  const browserMode = inBrowserMode();
  const pane = useRef<HTMLDivElement>(null);
  useFocusAcrossSwap(pane, ms.address !== null);
  return (
    <div className="acc-pane" ref={pane}>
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
      {ms.address ? (
        <form className="acc-ms-paste" onSubmit={ms.finish}>
          <p className="small">
            1. 在浏览器中打开微软登录页面并完成登录：
            <a className="link-btn" href={ms.address.sign_in_url} target="_blank" rel="noreferrer">
              <ExternalLink size={14} /> 打开微软登录页面
            </a>
          </p>
          <label className="field" htmlFor={`${ids}-ms`}>
            2. 登录完成后浏览器会停在以 {ms.address.redirect_prefix} 开头的页面（可能是空白页），请复制地址栏中的完整地址粘贴到这里
          </label>
          <input
            id={`${ids}-ms`}
            className="input"
            value={ms.pasted}
            placeholder={`${ms.address.redirect_prefix}?code=…`}
            onChange={(e) => ms.setPasted(e.target.value)}
          />
          <div className="row-inline acc-actions">
            <button type="button" className="btn btn-sm" onClick={ms.back}>
              <ArrowLeft size={14} /> 返回上一步
            </button>
            <BusyButton type="submit" className="btn btn-primary grow" busy={ms.busy}>
              {ms.busy ? <Loader2 size={15} className="spin" /> : <ShieldCheck size={15} />} 完成微软登录
            </BusyButton>
          </div>
        </form>
      ) : (
        <BusyButton className="btn btn-primary btn-lg full" busy={ms.busy} onClick={ms.start}>
          {ms.busy ? (
            <>
              <Loader2 size={16} className="spin" />{' '}
              {browserMode ? '正在准备微软登录页面…' : '正在等待微软窗口登录与验证…'}
            </>
          ) : (
            <>
              <ShieldCheck size={16} /> {browserMode ? '开始微软官方登录' : '打开微软官方窗口登录'}
            </>
          )}
        </BusyButton>
      )}
    </div>
  );
}

export function YggdrasilPane({ y }: { y: YggSignIn }) {
  // The form and the choice of a character take each other's place.
  const pane = useRef<HTMLElement>(null);
  useFocusAcrossSwap(pane, y.choice !== null);
  if (y.choice) {
    const choice = y.choice;
    return (
      <div className="acc-pane" ref={pane as RefObject<HTMLDivElement>}>
        <div className="row-title">该账号在「{choice.server_name}」有多个角色，请选择：</div>
        <div className="acc-profiles">
          {choice.profiles.map((p) => (
            <BusyButton key={p.id} className="btn acc-profile" busy={y.busy} onClick={() => y.choose(p)}>
              <User size={16} />
              <span className="row-main">
                <b>{p.name}</b>
                <span className="muted tiny">{p.id}</span>
              </span>
            </BusyButton>
          ))}
        </div>
        <button type="button" className="btn btn-sm" onClick={y.back}>
          <ArrowLeft size={14} /> 返回上一步
        </button>
      </div>
    );
  }
  return (
    <form className="acc-pane" ref={pane as RefObject<HTMLFormElement>} onSubmit={y.signIn}>
      <div className="field">选择皮肤站</div>
      <Segmented value={y.site} options={siteOptions} onChange={(v) => y.setSite(v === 'custom' ? 'custom' : 'littleskin')} />
      {y.site === 'custom' && (
        <TextField label="Yggdrasil API 或皮肤站网址" value={y.serverUrl} placeholder="如 https://skin.example.com/api/yggdrasil" onText={y.setServerUrl} />
      )}
      <TextField label="皮肤站邮箱 / 用户名" value={y.username} placeholder="输入注册邮箱" autoComplete="username" onText={y.setUsername} />
      <TextField label="登录密码" type="password" value={y.password} placeholder="输入皮肤站密码" autoComplete="current-password" onText={y.setPassword} />
      <p className="muted small acc-note">启动时自动下载并注入 authlib-injector 加载高清皮肤与披风</p>
      <BusyButton type="submit" className="btn btn-primary btn-lg full" busy={y.busy}>
        {y.busy ? (
          <>
            <Loader2 size={16} className="spin" /> 正在登录皮肤站…
          </>
        ) : (
          <>
            <Plus size={16} /> 登录并添加外置账号
          </>
        )}
      </BusyButton>
    </form>
  );
}

export function OfflinePane({ o }: { o: OfflineForm }) {
  return (
    <form className="acc-pane" onSubmit={o.add}>
      <TextField label="离线游戏角色名（英文、数字或下划线）" value={o.name} placeholder="例如 Steve / Alex" onText={o.setName} />
      <p className="muted small acc-note">创建后可在「角色皮肤」页自由导入自定义 PNG 皮肤，进游戏直接生效</p>
      <button type="submit" className="btn btn-primary btn-lg full">
        <Plus size={16} /> 添加离线角色
      </button>
    </form>
  );
}
