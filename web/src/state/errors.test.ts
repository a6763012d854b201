import { describe, expect, it } from 'vitest';
import { errorText, failedText, MAX_MESSAGE, userMessage } from './errors';

describe('failure texts as shown', () => {
  it.each([
    // A whole address becomes its host, its path and query gone.
    [
      '请求失败 https://piston-meta.mojang.com/mc/game/version_manifest_v2.json?x=%E4%B8%AD: 服务器出错',
      '请求失败 piston-meta.mojang.com: 服务器出错',
    ],
    // A library's English after " -> " is dropped; a Chinese cause stays.
    [
      '无法连接到服务器：https://api.modrinth.com/v2/search?query=a%20b -> Failed to connect to 127.0.0.1 port 38117',
      '无法连接到服务器：api.modrinth.com',
    ],
    ['下载失败 a.jar: 连接中断 -> 文件或文件夹不存在', '下载失败 a.jar: 连接中断 -> 文件或文件夹不存在'],
    // A frame said twice is said once.
    ['删除失败：删除失败：文件或文件夹不存在', '删除失败：文件或文件夹不存在'],
    ['无法连接到 api.modrinth.com（连接被拒绝）', '无法连接到 api.modrinth.com（连接被拒绝）'],
    ['找不到文件：/a b.zip', '找不到文件：/a b.zip'],
    // Answers that name a command become what the user asked for.
    ['Command pick_files not found', '此功能在当前版本中尚未开放'],
    ['invalid args `req` for command `updater_ctl`: missing field', '页面发出的请求不完整，请刷新页面后重试'],
    ['  ', '未知错误'],
    // An exception's own English, framed by an older backend or alone, is for the log.
    ['内部错误：basic_string::_M_create', '内部错误：程序遇到了意外的问题，操作没有完成'],
    ['内部错误：[json.exception.type_error.302] type must be string, but is null', '内部错误：程序遇到了意外的问题，操作没有完成'],
    ["TypeError: Cannot read properties of undefined (reading 'id')", '内部错误：程序遇到了意外的问题，操作没有完成'],
    ['内部错误：程序遇到了意外的问题，操作没有完成（详情已写入日志）', '内部错误：程序遇到了意外的问题，操作没有完成（详情已写入日志）'],
    // An address the player is told to paste from is guidance, kept whole; a failure's is cut.
    [
      '粘贴的地址不是微软登录完成后的地址（应以 https://login.live.com/oauth20_desktop.srf 开头）',
      '粘贴的地址不是微软登录完成后的地址（应以 https://login.live.com/oauth20_desktop.srf 开头）',
    ],
    ['无法打开 https://login.live.com/oauth20_desktop.srf?code=secret 开头', '无法打开 login.live.com 开头'],
    // A service's own English quoted after the sentence is for the log; a status code stays.
    ['登录失败（Invalid credentials. Invalid username or password.）', '登录失败'],
    ['已拒绝微软登录授权（The user has denied access）', '已拒绝微软登录授权'],
    ['GitHub Releases 请求失败 (HTTP 404 Not Found)', 'GitHub Releases 请求失败 (HTTP 404 Not Found)'],
    ['文件不是有效的 Windows 可执行程序 (.exe)', '文件不是有效的 Windows 可执行程序 (.exe)'],
    // The backend gone: the browser's words stay in the log.
    ['无法连接到 Quarn 后端（程序是否已退出？） -> TypeError: Failed to fetch', '无法连接到 Quarn 后端（程序是否已退出？）'],
  ])('%s', (raw, shown) => {
    expect(userMessage(raw)).toBe(shown);
  });

  it('keeps every message within the limit', () => {
    const long = `获取资源列表失败：${'CurseForge 镜像请求失败: 无法连接到 api.example.org（连接被拒绝）'.repeat(8)}`;
    const shown = userMessage(long);
    expect(Array.from(shown).length).toBeLessThanOrEqual(MAX_MESSAGE);
    expect(shown.endsWith('…')).toBe(true);
    expect(Array.from(failedText('删除截图', long)).length).toBeLessThanOrEqual(MAX_MESSAGE);
  });

  it('a sentence too long gives up the names of its list before the cause after them', () => {
    const names = [1, 2, 3, 4, 5].map((i) => `mcbbs-broken-dependency-${i}-forge-1.20.1-1.0.0.jar`);
    const cause = '下载整合包资源：5 个文件没能下载：127.0.0.1 上找不到请求的内容（HTTP 404 资源不存在）';
    // The backend names three and the count; a list without a count gets one.
    const counted = `整合包「大型整合」已导入，但部分文件未能获取：${names.slice(0, 3).join('、')} 等 5 个；${cause}`;
    const bare = `整合包「大型整合」已导入，但部分文件未能获取：${names.join('、')}；${cause}`;
    for (const raw of [counted, bare]) {
      const shown = userMessage(raw);
      expect(Array.from(shown).length).toBeLessThanOrEqual(MAX_MESSAGE);
      expect(shown.endsWith(`；${cause}`)).toBe(true);
      expect(shown.startsWith(`整合包「大型整合」已导入，但部分文件未能获取：${names[0]}`)).toBe(true);
      expect(shown).toContain(' 等 5 个；');
    }
    // One name too long for the sentence gives up its own end.
    const one = `整合包「大型整合」已导入，但部分文件未能获取：${'x'.repeat(90)}.jar、b.jar；${cause}`;
    const shown = userMessage(one);
    expect(Array.from(shown).length).toBeLessThanOrEqual(MAX_MESSAGE);
    expect(shown).toMatch(new RegExp(`获取：x+… 等 2 个；${cause.replace(/[()（）.]/g, '\\$&')}$`));
    // A sentence that fits is left as it is.
    expect(userMessage(`部分文件未能获取：a.jar、b.jar；${cause}`)).toBe(`部分文件未能获取：a.jar、b.jar；${cause}`);
  });

  it.each([
    ['删除截图', '删除失败：文件或文件夹不存在', '删除截图失败：文件或文件夹不存在'],
    ['删除', '删除失败：文件或文件夹不存在', '删除失败：文件或文件夹不存在'],
    ['启用模组', '操作失败：已有同名文件「a.jar」，未做更改', '启用模组失败：已有同名文件「a.jar」，未做更改'],
    ['删除', '删除失败（游戏是否仍在运行？）: 没有权限', '删除失败（游戏是否仍在运行？）: 没有权限'],
    ['删除版本', '删除失败（游戏是否仍在运行？）: 没有权限', '删除版本失败：没有权限（游戏是否仍在运行？）'],
    ['打开版本目录', '文件夹不存在', '打开版本目录失败：文件夹不存在'],
    ['打开版本目录', 'Command open_instance_dir not found', '打开版本目录失败：此功能在当前版本中尚未开放'],
    // "失败" once: general frames give way to the page's; one that says what failed is kept instead.
    ['获取版本列表', '请求失败: 无法连接到 piston-meta.mojang.com（连接被拒绝）', '获取版本列表失败：无法连接到 piston-meta.mojang.com（连接被拒绝）'],
    ['安装', '请求失败 a.b: 下载失败 x.jar: 连接中断', '下载失败 x.jar: 连接中断'],
    ['启动', '启动 Java 失败: 文件或文件夹不存在', '启动 Java 失败: 文件或文件夹不存在'],
    // A sentence that ends in "失败" is its own frame, a note in parentheses after it included.
    ['安装', '下载 forge 安装器失败', '下载 forge 安装器失败'],
    ['添加账号', '皮肤站登录失败（返回的内容无法识别，HTTP 404）', '皮肤站登录失败（返回的内容无法识别，HTTP 404）'],
    ['删除', '操作失败：下载 forge 安装器失败', '下载 forge 安装器失败'],
    // A bare verb before "失败" names nothing: the page's frame says what failed.
    ['读取光影包列表', '读取失败', '读取光影包列表失败：读取失败'],
    // A cause that only mentions a failure is still framed.
    ['导入', '失败的下载已清理，请重试', '导入失败：失败的下载已清理，请重试'],
    // A service's garbage answer names the host; the page says what it was fetching.
    ['获取版本列表', 'piston-meta.mojang.com 返回的内容无法识别', '获取版本列表失败：piston-meta.mojang.com 返回的内容无法识别'],
  ])('frames %s once: %s', (what, raw, shown) => {
    expect(failedText(what, raw)).toBe(shown);
  });

  it('takes a rejection as its text', () => {
    expect(errorText(new Error('x'))).toBe('x');
  });
});
