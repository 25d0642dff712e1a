<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>CoreTexts</name>
    <message>
        <source>BMPｾｰﾌﾞｴﾗｰ</source>
        <translation>BMP save error</translation>
    </message>
    <message>
        <source>Jpegｾｰﾌﾞｴﾗｰ</source>
        <translation>JPEG save error</translation>
    </message>
    <message>
        <source>PNGｾｰﾌﾞｴﾗｰ</source>
        <translation>PNG save error</translation>
    </message>
    <message>
        <source>ﾃﾞｰﾀﾌｧｲﾙｾｰﾌﾞｴﾗｰ</source>
        <translation>Settings file save error</translation>
    </message>
    <message>
        <source>ﾃﾞｰﾀﾌｧｲﾙﾛｰﾄﾞｴﾗｰ</source>
        <translation>Settings file load error</translation>
    </message>
    <message>
        <source>%1 に書き込めません (%2)</source>
        <translation>Cannot write to %1 (%2)</translation>
    </message>
    <message>
        <source>%1:Susie Pluginがロードできませんでした</source>
        <translation>%1: the Susie plug-in could not be loaded</translation>
    </message>
    <message>
        <source>%1は[%2]では使えないSusie Plugin APIです</source>
        <translation>%1 is a Susie plug-in API that [%2] does not provide</translation>
    </message>
    <message>
        <source>TSPIs は複数生成できません</source>
        <translation>Only one TSPIs can be created</translation>
    </message>
    <message>
        <source>メタファイル</source>
        <translation>Metafile</translation>
    </message>
    <message>
        <source>エンハンス メタファイル</source>
        <translation>Enhanced metafile</translation>
    </message>
    <message>
        <source>アイコン</source>
        <translation>Icon</translation>
    </message>
    <message>
        <source>ビットマップ</source>
        <translation>Bitmap</translation>
    </message>
    <message>
        <source>JPEG イメージファイル</source>
        <translation>JPEG image file</translation>
    </message>
    <message>
        <source>すべてのファイル</source>
        <translation>All files</translation>
    </message>
    <message>
        <source>%1 画像</source>
        <translation>%1</translation>
    </message>
</context>
<context>
    <name>kw::FileDialogs</name>
    <message>
        <source>フォルダー</source>
        <translation>Folder</translation>
    </message>
</context>
<context>
    <name>kw::LoadReasons</name>
    <message>
        <source>ファイルを読めません (%1)</source>
        <translation>The file cannot be read (%1)</translation>
    </message>
    <message>
        <source>ファイルが空です</source>
        <translation>The file is empty</translation>
    </message>
    <message>
        <source>ファイル名に拡張子がないため、形式がわかりません</source>
        <translation>The file name has no extension, so its format is unknown</translation>
    </message>
    <message>
        <source>%1 ファイルを読めるプラグインがありません</source>
        <translation>No plug-in reads %1 files</translation>
    </message>
    <message>
        <source>%1 ファイルではありません</source>
        <translation>The file is not a %1 file</translation>
    </message>
    <message>
        <source>ファイルが壊れているか、画像の途中で終わっています</source>
        <translation>The file is damaged or ends before the picture does</translation>
    </message>
    <message>
        <source>ファイルが壊れています (%1)</source>
        <translation>The file is damaged (%1)</translation>
    </message>
    <message>
        <source>この画像には %1 のメモリーが必要ですが、使えるのは %4 です (%2 x %3 ピクセル)</source>
        <translation>The picture needs %1 of memory; %4 is available (%2 x %3 pixels)</translation>
    </message>
    <message>
        <source>画像を読む途中でメモリーが足りなくなりました</source>
        <translation>Memory ran out while the picture was read</translation>
    </message>
    <message>
        <source>画像を読む途中でメモリーが足りなくなりました (見積もりの %1 を超えました。%2 x %3 ピクセル、使えるのは %4 です)</source>
        <translation>Memory ran out while the picture was read (it needed more than the %1 estimated for %2 x %3 pixels; %4 is available)</translation>
    </message>
    <message>
        <source>どのプラグインもこのファイルを読めませんでした</source>
        <translation>No plug-in could read the file</translation>
    </message>
    <message>
        <source>この画像ファイルは壊れています。読み取れた部分を表示します。</source>
        <translation>This picture file is damaged. What could be read is shown.</translation>
    </message>
    <message>
        <source>プラグイン %1 が異常終了しました</source>
        <translation>The plug-in %1 crashed</translation>
    </message>
    <message>
        <source>プラグイン %1 が時間内に応答しませんでした</source>
        <translation>The plug-in %1 did not answer in time</translation>
    </message>
</context>
<context>
    <name>kw::TAboutBox</name>
    <message>
        <source>バージョン情報</source>
        <translation>About</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>kw::TfrmMain</name>
    <message>
        <source>シンメトリー方向</source>
        <translation>Symmetry</translation>
    </message>
    <message>
        <source>水平方向 左から</source>
        <translation>From left</translation>
    </message>
    <message>
        <source>水平方向 右から</source>
        <translation>From right</translation>
    </message>
    <message>
        <source>垂直方向 上から</source>
        <translation>From top</translation>
    </message>
    <message>
        <source>垂直方向 下から</source>
        <translation>From bottom</translation>
    </message>
    <message>
        <source>元画像回転</source>
        <translation>Rotation</translation>
    </message>
    <message>
        <source>度</source>
        <translation>°</translation>
    </message>
    <message>
        <source>背景色：</source>
        <translation>Color:</translation>
    </message>
    <message>
        <source>背景の色です</source>
        <translation>The background color</translation>
    </message>
    <message>
        <source>結果を回転</source>
        <translation>Turn result</translation>
    </message>
    <message>
        <source>なし</source>
        <translation>None</translation>
    </message>
    <message>
        <source>右へ90度</source>
        <translation>90° right</translation>
    </message>
    <message>
        <source>左へ90度</source>
        <translation>90° left</translation>
    </message>
    <message>
        <source>180度</source>
        <translation>180°</translation>
    </message>
    <message>
        <source>ﾌｧｲﾙ(&amp;F)</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>開く(O)...</source>
        <translation>Open...</translation>
    </message>
    <message>
        <source>保存(S)...</source>
        <translation>Save...</translation>
    </message>
    <message>
        <source>保存設定...</source>
        <translation>Save options...</translation>
    </message>
    <message>
        <source>終了(&amp;X)</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>編集(&amp;E)</source>
        <translation>&amp;Edit</translation>
    </message>
    <message>
        <source>できた画像をコピー(&amp;C)</source>
        <translation>&amp;Copy result</translation>
    </message>
    <message>
        <source>元画像として貼り付け(&amp;V)</source>
        <translation>&amp;Paste as source</translation>
    </message>
    <message>
        <source>ﾍﾙﾌﾟ(&amp;H)</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>ﾊﾞｰｼﾞｮﾝ情報(&amp;A)</source>
        <translation>&amp;About</translation>
    </message>
    <message>
        <source>ｼﾝﾒﾄﾘｰ処理ｴﾗｰ</source>
        <translation>Symmetry error</translation>
    </message>
    <message>
        <source>Out of memory</source>
        <translation>Out of memory</translation>
    </message>
    <message>
        <source>画像ロード中...</source>
        <translation>Loading picture...</translation>
    </message>
    <message>
        <source>この画像ファイルは内部処理の都合で対応できないフォーマットです。</source>
        <translation>This picture file&apos;s format cannot be handled by the program.</translation>
    </message>
    <message>
        <source>この画像ファイルは対応できないフォーマットです。</source>
        <translation>This picture file&apos;s format is not supported.</translation>
    </message>
    <message>
        <source>画像セーブ中...</source>
        <translation>Saving picture...</translation>
    </message>
    <message>
        <source>Jpegクオリティ</source>
        <translation>JPEG quality</translation>
    </message>
    <message>
        <source>Jpegで保存する時の画質をセットしてください。&#x3000;1～100(高画質)</source>
        <translation>Set the picture quality for saving as JPEG.  1 to 100 (best)</translation>
    </message>
    <message>
        <source>設定ロード中...</source>
        <translation>Loading settings...</translation>
    </message>
    <message>
        <source>自動セーブ中...</source>
        <translation>Saving settings...</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>エラー</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>ローカルのファイルではないため開けません: %1</source>
        <translation>Only local files can be opened: %1</translation>
    </message>
    <message>
        <source>Jpegファイル(*.jpg;*.jpeg)|*.jpg;*.jpeg|BMPファイル(*.bmp)|*.bmp|PNGファイル(*.png)|*.png|すべてのファイル|*.*</source>
        <translation>JPEG files(*.jpg;*.jpeg)|*.jpg;*.jpeg|BMP files(*.bmp)|*.bmp|PNG files(*.png)|*.png|All files|*.*</translation>
    </message>
    <message>
        <source>軸の位置: %1</source>
        <translation>Axis: %1</translation>
    </message>
    <message>
        <source>プラグイン検索中...</source>
        <translation>Searching for plug-ins...</translation>
    </message>
</context>
</TS>
