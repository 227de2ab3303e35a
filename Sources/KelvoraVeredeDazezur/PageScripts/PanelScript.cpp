// Builds the panel's scripts from their fixed pieces; every inserted text value passes through jsString.
#include "PanelScript.h"

#include "JsString.h"

namespace kelvora {

namespace {

std::string binaryByte(std::uint8_t byte)
{
    std::string bits(8, '0');
    for (int i = 0; i < 8; ++i) {
        if (byte & (0x80 >> i)) bits[static_cast<std::size_t>(i)] = '1';
    }
    return bits;
}

// Each panel script and its function share one text: the function's parameters, and the expressions
// the values enter by (a literal in the script, a parameter in the function). The script calls it.

// Every update keeps its paint as the newest of its part, and the next animation frame paints the
// newest of each part, in the panel's order (the panel made before its lines are set): a stick that
// sends hundreds of reports a second has the panel laid out once a frame, as the player sees it.
// A frame asked for during a user gesture (an evaluated script, a press fired inside the grant
// script) carries the gesture, and WebKit ends the page's activation when that frame's callback ends:
// the frame is asked for from a message of the panel's own port instead, which carries no gesture.
std::string atNextFrame(std::string_view part, const std::string& paint)
{
    return "var p=window.__kelvoraPanel||(window.__kelvoraPanel=(function(){var q={due:{},frame:0},"
           "c=new MessageChannel();c.port1.onmessage=function(){requestAnimationFrame(function(){q.frame=0;"
           "var d=q.due;q.due={};['v','s','r','h','i'].forEach(function(k){if(d[k])d[k]();});});};"
           "q.port=c.port2;return q;})());p.due['"
        + std::string(part) + "']=function(){" + paint + "};if(!p.frame){p.frame=1;p.port.postMessage(0);}";
}

std::string visibilitySource(std::string_view parameters, std::string_view show)
{
    std::string paint;
    paint.reserve(1300);
    paint += "\n  var h = document.getElementById('__kelvora_hud');\n";
    paint += "  if(!h){\n";
    paint += "    h = document.createElement('div'); h.id='__kelvora_hud';\n";
    paint += "    h.style.cssText='position:fixed;z-index:2147483647;right:10px;bottom:10px;width:360px;'\n";
    paint += "      +'max-height:60vh;overflow:hidden;background:rgba(6,8,22,.92);color:#a7f3ff;'\n";
    paint += "      +'font:11px/1.45 ui-monospace,Menlo,monospace;border:1px solid "
             "#12406a;border-radius:8px;'\n";
    paint += "      +'padding:8px 10px;box-shadow:0 6px 30px rgba(0,0,0,.5);pointer-events:none;"
             "white-space:pre-wrap';\n";
    paint += "    h.innerHTML='<div style=\\\"color:#00e7ff;font-weight:700;margin-bottom:4px\\\">"
             "\U0001F579\uFE0F CONTROLLER DEBUG'\n";
    paint += "      +'<span style=\\\"float:right;color:#6b72a6\\\">F1 to hide</span></div>'\n";
    paint += "      +'<div id=\\\"__kelvora_hud_status\\\">stick: (starting\u2026)</div>'\n";
    paint += "      +'<div id=\\\"__kelvora_hud_raw\\\" style=\\\"color:#8fe;margin-top:3px\\\">reports: "
             "0</div>'\n";
    paint += "      +'<div id=\\\"__kelvora_hud_keys\\\" style=\\\"color:#33ff88;margin-top:3px\\\">"
             "keys: (press a button)</div>'\n";
    paint += "      +'<div id=\\\"__kelvora_hud_hits\\\" style=\\\"color:#c9d1ff;margin-top:4px;"
             "font-size:10px\\\"></div>';\n";
    paint += "    document.documentElement.appendChild(h);\n";
    paint += "  }\n";
    paint += "  h.style.display = " + std::string(show) + " ? 'block':'none';\n";
    return "(function(" + std::string(parameters) + "){" + atNextFrame("v", paint) + "\n  return true;\n})";
}

// One panel line's text set, if the page has the line and the text is new: the statement every update
// is made of. A text set again, even the same, is laid out and painted again.
std::string setText(std::string_view variable, std::string_view id, std::string_view text)
{
    const std::string name(variable);
    return "var " + name + "=document.getElementById('" + std::string(id) + "'),_" + name + "="
        + std::string(text) + ";if(" + name + "&&" + name + ".textContent!==_" + name + ")" + name
        + ".textContent=_" + name + ";";
}

// The history's rows set, one element a row, each line with its line break but the last (so the
// rows' text reads as it was given): a row that only moved down keeps its element, and only a new
// row's text, or one that changed, is laid out again. The rows before the first that is still there
// (a row's frames and latency change only while it is the newest) are the new ones.
std::string setRows(std::string_view variable, std::string_view id, std::string_view text)
{
    const std::string r(variable);
    return "var " + r + "=document.getElementById('" + std::string(id) + "');if(" + r
        + "){var L=" + std::string(text) + ",c=" + r
        + ".children,n=0,i;L=L===''?[]:L.split('\\n');"
          "for(i=0;i<L.length-1;i++)L[i]+='\\n';"
          "for(i=0;i<4&&i<L.length;i++)if((c[0]&&L[i]===c[0].textContent)||(c[1]&&L[i+1]===c[1].textContent))"
          "{"
          "n=i;break;}"
          "for(i=0;i<n;i++)"
        + r + ".insertBefore(document.createElement('div')," + r + ".firstChild);while(c.length>L.length)" + r
        + ".removeChild(" + r + ".lastChild);while(c.length<L.length)" + r
        + ".appendChild(document.createElement('div'));"
          "for(i=0;i<L.length;i++)if(c[i].textContent!==L[i])c[i].textContent=L[i];}";
}

std::string panelFunction(std::string_view parameters, std::string_view part, const std::string& paint)
{
    return "(function(" + std::string(parameters) + "){" + atNextFrame(part, paint) + "})";
}

std::string statusSource(std::string_view parameters, std::string_view text)
{
    return panelFunction(
        parameters, "s", setText("e", "__kelvora_hud_status", "'stick: '+" + std::string(text)));
}

std::string noticeSource(std::string_view parameters, std::string_view text)
{
    return panelFunction(parameters, "s", setText("e", "__kelvora_hud_status", text));
}

std::string reportSource(std::string_view parameters, std::string_view line, std::string_view held)
{
    return panelFunction(parameters, "r",
        setText("e", "__kelvora_hud_raw", line)
            + setText("k", "__kelvora_hud_keys", "'held: '+" + std::string(held)));
}

std::string hitsSource(std::string_view parameters, std::string_view line)
{
    return panelFunction(parameters, "h", setText("e", "__kelvora_hud_hits", line));
}

// The input history, below the panel's lines: made the first time it is shown, then shown or hidden.
// Shown, the panel may grow to nearly the page's height, so that its 20 rows and figures fit, and drops
// its shadow: over a game that redraws every frame the panel is painted again every frame, and the
// shadow's blur around so tall a panel more than doubled the time a press waited for its handler.
std::string historySource(
    std::string_view parameters, std::string_view show, std::string_view rows, std::string_view figures)
{
    std::string paint = "var h=document.getElementById('__kelvora_hud');if(!h)return;"
                        "var x=document.getElementById('__kelvora_hud_history');if(!x){"
                        "x=document.createElement('div');x.id='__kelvora_hud_history';"
                        "x.style.cssText='margin-top:6px;padding-top:4px;border-top:1px solid #12406a';"
                        "x.innerHTML='<div style=\\\"color:#00e7ff;font-weight:700\\\">INPUT HISTORY</div>'"
                        "+'<div id=\\\"__kelvora_hud_history_rows\\\" style=\\\"color:#e8ecff\\\"></div>'"
                        "+'<div id=\\\"__kelvora_hud_history_figures\\\" "
                        "style=\\\"color:#8fe;margin-top:3px\\\"></div>';h.appendChild(x);}"
                        "x.style.display="
        + std::string(show)
        + "?'block':'none';var o=x.style.display==='block';h.style.maxHeight=o?'95vh':'60vh';"
          "h.style.boxShadow=o?'none':'0 6px 30px rgba(0,0,0,.5)';";
    paint += setRows("r", "__kelvora_hud_history_rows", rows);
    paint += setText("f", "__kelvora_hud_history_figures", figures);
    return panelFunction(parameters, "i", paint);
}

} // namespace

std::string PanelScript::functions()
{
    // In the order of PanelUpdate::Call.
    return std::string("[").append(visibilitySource("show", "show")) + ",\n" + statusSource("text", "text")
        + ",\n" + noticeSource("text", "text") + ",\n" + reportSource("line, held", "line", "held") + ",\n"
        + hitsSource("line", "line") + ",\n" + historySource("show, rows, figures", "show", "rows", "figures")
        + "]";
}

std::string PanelScript::visibility(bool show)
{
    return visibilitySource("", show ? "true" : "false") + "();";
}

std::string PanelScript::status(std::string_view statusText)
{
    return statusSource("", jsString(statusText)) + "();";
}

std::string PanelScript::notice(std::string_view text) { return noticeSource("", jsString(text)) + "();"; }

std::string PanelScript::report(std::int64_t packets, std::uint8_t b4, std::uint8_t b5, corvane::KeySet keys)
{
    return reportSource("", jsString(reportText(packets, b4, b5)), jsString(heldText(keys))) + "();";
}

std::string PanelScript::hits(const std::map<std::string, std::int64_t>& panelHits)
{
    return hitsSource("", jsString(hitsText(panelHits))) + "();";
}

std::string PanelScript::report(std::string_view reportLine, std::string_view heldLine)
{
    return reportSource("", jsString(reportLine), jsString(heldLine)) + "();";
}

std::string PanelScript::hitsLine(std::string_view line) { return hitsSource("", jsString(line)) + "();"; }

std::string PanelScript::history(bool show, std::string_view rows, std::string_view figures)
{
    return historySource("", show ? "true" : "false", jsString(rows), jsString(figures)) + "();";
}

std::string PanelScript::reportText(std::int64_t packets, std::uint8_t b4, std::uint8_t b5)
{
    return "reports: " + std::to_string(packets) + "   b4=" + binaryByte(b4) + " b5=" + binaryByte(b5);
}

std::string PanelScript::heldText(corvane::KeySet keys)
{
    if (keys.empty()) return "(none)";
    std::string text;
    for (corvane::ArcadeKey key : keys) { // KeySet iterates in key order
        if (!text.empty()) text += ' ';
        text += key.name();
    }
    return text;
}

std::string PanelScript::hitsText(const std::map<std::string, std::int64_t>& panelHits)
{
    // std::map orders std::string keys byte by byte as unsigned values, that is by code point.
    std::string text = "hits  ";
    bool first = true;
    for (const auto& [name, count] : panelHits) {
        if (!first) text += "  ";
        first = false;
        text += name + ":" + std::to_string(count);
    }
    return text;
}

} // namespace kelvora
