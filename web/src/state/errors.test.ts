import { describe, expect, it } from 'vitest';
import { failedText, MAX_MESSAGE, userMessage } from './errors';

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

  it.each([
    ['删除截图', '删除失败：文件或文件夹不存在', '删除截图失败：文件或文件夹不存在'],
    ['删除', '删除失败：文件或文件夹不存在', '删除失败：文件或文件夹不存在'],
    ['启用模组', '操作失败：已有同名文件「a.jar」，未做更改', '启用模组失败：已有同名文件「a.jar」，未做更改'],
    ['删除', '删除失败（游戏是否仍在运行？）: 没有权限', '删除失败（游戏是否仍在运行？）: 没有权限'],
    ['删除版本', '删除失败（游戏是否仍在运行？）: 没有权限', '删除版本失败：没有权限（游戏是否仍在运行？）'],
    ['打开版本目录', '文件夹不存在', '打开版本目录失败：文件夹不存在'],
  ])('frames %s once: %s', (what, raw, shown) => {
    expect(failedText(what, raw)).toBe(shown);
  });
});
