// The header strip: the brand (which leads home), the five page tabs, the update button and
// the account chip. The tabs never give way; when they and the buttons beside them do not fit
// the window, the update button shows its icon alone, the brand its logo alone, the account
// chip a shorter name and then its skin head alone (hidden words stay the accessible names).

import { useLayoutEffect, useRef, type ComponentType } from 'react';
import { ChevronDown, Compass, Download, Gamepad2, Megaphone, Server, Settings, type LucideProps } from 'lucide-react';
import { SkinHead } from '../components/Skin';
import { useActiveAccount, useAppModel, useRoute, useSettings, useUpdate, type PageId } from '../state/app';
import { accountKindLabel } from '../state/settings';
import './TopBar.css';

export const pageTabs: { page: PageId; label: string; icon: ComponentType<LucideProps> }[] = [
  { page: 'mygame', label: '我的游戏', icon: Gamepad2 },
  { page: 'discover', label: '资源中心', icon: Compass },
  { page: 'versions', label: '客户端下载', icon: Download },
  { page: 'servers', label: '联机大厅', icon: Server },
  { page: 'settings', label: '百宝箱设置', icon: Settings },
];

/**
 * What gives way, in order, when the bar is too narrow: the update button's words, the brand's
 * words, then the length of the account's name and kind, then the chip's words altogether.
 */
const givingWay = ['label', 'brand', 'name', 'words'];

/** The variable that widens the chip's name and kind into the room the bar has left (TopBar.css). */
const NAME_ROOM = '--top-name-room';

/**
 * Sets the bar's `data-give` to the fewest steps of `givingWay` with which the right-hand group
 * ends inside the bar, measured again whenever the bar or the tabs change size (a resize, a
 * late font) and when `content` (the shown name and kind, the update label) changes. While the
 * name keeps its length, the room left between the tabs and the group goes to the name, so a
 * long name is cut only where the bar has no more room.
 */
function useFit(content: string) {
  const bar = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    const el = bar.current;
    const tabs = el?.querySelector('.top-tabs');
    const right = el?.querySelector('.top-right-group');
    if (!el || !tabs || !right) return;
    const fit = () => {
      el.style.removeProperty(NAME_ROOM);
      const style = getComputedStyle(el);
      const end = el.getBoundingClientRect().right - parseFloat(style.paddingRight || '0');
      let steps = 0;
      for (; steps <= givingWay.length; steps++) {
        el.dataset.give = givingWay.slice(0, steps).join(' ');
        if (right.getBoundingClientRect().right <= end + 0.5) break;
      }
      if (steps > givingWay.indexOf('name')) return;
      const spare = right.getBoundingClientRect().left - tabs.getBoundingClientRect().right - (parseFloat(style.columnGap) || 0);
      if (spare >= 1) el.style.setProperty(NAME_ROOM, `${Math.floor(spare)}px`);
    };
    fit();
    if (typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(fit);
    watch.observe(el);
    watch.observe(tabs);
    return () => watch.disconnect();
  }, [content]);
  return bar;
}

export function TopBar() {
  const { nav } = useAppModel();
  const route = useRoute();
  const settings = useSettings();
  const activeAccount = useActiveAccount();
  const { info: updateInfo } = useUpdate();
  const go = nav.go;
  const name = activeAccount?.username || settings.username || 'Steve';
  const offered = !!updateInfo?.has_update;
  const updateLabel = offered ? `新版本 v${updateInfo?.latest_version ?? ''}` : '更新公告';
  const kind = accountKindLabel(activeAccount);
  const bar = useFit(`${name}|${kind}|${updateLabel}`);

  return (
    <header className="topbar" ref={bar} data-give="">
      <button type="button" className="top-brand" onClick={() => go({ page: 'mygame' })}>
        <img src="/logo.png" alt="Quarn" width={34} height={34} />
        <span className="top-brand-text">
          <span className="top-title">我的世界夸恩</span>
          <span className="top-sub">Quarn 纯净版</span>
        </span>
      </button>

      <nav className="top-tabs" aria-label="页面">
        {pageTabs.map(({ page, label, icon: Icon }) => (
          <button
            type="button"
            key={page}
            className={`top-tab${route.page === page ? ' active' : ''}`}
            aria-current={route.page === page ? 'page' : undefined}
            onClick={() => go({ page })}
          >
            <Icon size={17} />
            <span>{label}</span>
          </button>
        ))}
      </nav>

      <div className="top-right-group">
        <button
          type="button"
          className={`top-upd-btn${offered ? ' has-new' : ''}`}
          title="查看更新日志公告与检查软件更新"
          onClick={() => nav.show('update', true)}
        >
          <Megaphone size={16} />
          <span className="top-upd-label">{updateLabel}</span>
          {offered && <span className="top-upd-dot" />}
        </button>
        <button
          type="button"
          className="top-user"
          title="点击登录微软正版 / LittleSkin 皮肤站或切换账号"
          onClick={() => nav.show('account', true)}
        >
          <SkinHead skin={activeAccount?.skin} size={30} />
          <span className="top-user-info">
            <span className="top-user-name">{name}</span>
            <span className="top-user-tag">{kind}</span>
          </span>
          <ChevronDown size={15} />
        </button>
      </div>
    </header>
  );
}
